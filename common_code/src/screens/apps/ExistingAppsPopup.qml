// The workspace's apps that the computer does not have, searchable.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: picker
    objectName: "existingAppsPopup"
    required property QtObject screen
    width: 400
    spacing: 12
    Row {
        spacing: 8
        AppIconButton { objectName: "existingAppsBack"; symbol: "chevron_left"; onClicked: picker.screen.back() }
        Text { width: 300; text: "Add app"; elide: Text.ElideRight; color: theme.onSurface; font.pixelSize: 24; anchors.verticalCenter: parent.verticalCenter }
        HelpButton { message: picker.screen.helpText; helpUrl: "/docs/apps/adding-apps"; anchors.verticalCenter: parent.verticalCenter }
    }
    Text { width: 400; wrapMode: Text.Wrap; text: "Choose an existing app from this workspace to be attached to this computer:"; color: theme.onSurface }
    TextField {
        objectName: "existingAppsSearch"
        width: 400
        placeholderText: "Search apps..."
        placeholderTextColor: theme.dimmedText
        leftPadding: 28
        color: theme.onSurface
        background: Rectangle { color: theme.textFieldFill; radius: 4 }
        Text { x: 6; anchors.verticalCenter: parent.verticalCenter; text: "\u2315"; color: theme.icon }
        onTextEdited: picker.screen.setSearchQuery(text)
    }
    // The results keep one height, so that the dialog does not change
    // size as the search narrows them.
    Item {
        objectName: "existingAppsResults"
        width: 400
        height: 420
        BusyIndicator { anchors.centerIn: parent; visible: picker.screen.state === "loading"; running: visible }
        Text {
            objectName: "existingAppsMessage"
            visible: picker.screen.state === "failed" || picker.screen.state === "empty" || picker.screen.state === "noMatch"
            width: 400
            anchors.centerIn: parent
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: picker.screen.state === "failed" ? "Failed to load apps"
                : picker.screen.state === "noMatch" ? "No apps match your search."
                : "All existing apps are already assigned to this computer."
            color: theme.onSurface
        }
        Flickable {
            visible: picker.screen.state === "list"
            anchors.fill: parent
            contentHeight: existingGrid.height
            clip: true
            Grid {
                id: existingGrid
                columns: 4
                Repeater {
                    model: picker.screen.tiles
                    AppItem {
                        required property var modelData
                        required property int index
                        objectName: "existingApp_" + modelData.id
                        width: 100; height: 100 / 0.58
                        app: modelData
                        onTapped: picker.screen.select(index)
                    }
                }
            }
        }
    }
}
