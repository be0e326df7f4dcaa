// The apps of this computer, searchable, and the file choice.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: picker
    objectName: "parsedAppsPopup"
    required property QtObject screen
    width: 400
    spacing: 12
    Row {
        spacing: 8
        AppIconButton { objectName: "parsedAppsBack"; symbol: "chevron_left"; onClicked: picker.screen.back() }
        Text { text: "Add local app"; color: theme.onSurface; font.pixelSize: 24; anchors.verticalCenter: parent.verticalCenter }
    }
    Text { width: 400; wrapMode: Text.Wrap; text: "The selected app will be added to your workspace and linked to this computer."; color: theme.onSurface }
    Row {
        spacing: 8
        TextField {
            objectName: "parsedAppsSearch"
            width: 344
            placeholderText: "Search apps..."
            placeholderTextColor: theme.dimmedText
            leftPadding: 28
            color: theme.onSurface
            background: Rectangle { color: theme.textFieldFill; radius: 4 }
            Text { x: 6; anchors.verticalCenter: parent.verticalCenter; text: "\u2315"; color: theme.icon }
            onTextEdited: picker.screen.setSearchQuery(text)
        }
        AppIconButton {
            id: folder
            objectName: "parsedAppsFolder"
            contentItem: Text { text: "\u{1F4C1}"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; font.pixelSize: 18 }
            onClicked: picker.screen.chooseFile(folder)
        }
    }
    // The results keep one height, so that the dialog does not change
    // size as the search narrows them.
    Item {
        objectName: "parsedAppsResults"
        width: 400
        height: 360
        BusyIndicator { anchors.centerIn: parent; visible: picker.screen.state === "loading"; running: visible }
        Text {
            objectName: "parsedAppsMessage"
            visible: picker.screen.state === "failed" || picker.screen.state === "empty" || picker.screen.state === "noMatch"
            width: 400
            anchors.centerIn: parent
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: picker.screen.state === "failed" ? "Failed to load apps"
                : picker.screen.state === "noMatch" ? "No apps match your search."
                : "All apps are already assigned to this computer."
            color: theme.onSurface
        }
        ListView {
            objectName: "parsedAppsList"
            visible: picker.screen.state === "list"
            anchors.fill: parent
            clip: true
            topMargin: 4; bottomMargin: 4
            model: picker.screen.rows
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "parsedApp_" + index
                width: 400
                onClicked: picker.screen.select(index)
                contentItem: Column {
                    Text { objectName: "parsedAppName_" + row.index; width: 368; text: row.modelData.name; elide: Text.ElideRight; maximumLineCount: 1; color: theme.onSurface }
                    Text { objectName: "parsedAppCmd_" + row.index; width: 368; text: row.modelData.subtitle; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight; font.pixelSize: 12; color: theme.onSurface; opacity: 0.7 }
                }
                Rectangle { visible: row.index > 0; x: 16; width: 368; height: 1; color: theme.onPrimary }
            }
        }
    }
}
