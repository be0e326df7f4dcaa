// The current workspace's card: its icon and name, "Edit" and "Delete".
import QtQuick
import QtQuick.Controls.Basic
import App

Item {
    id: card
    objectName: "workspaceCard"
    required property QtObject screen
    implicitHeight: 110 + 16
    implicitWidth: 400
    Component.onCompleted: if (Window.window && card.screen) card.screen.setWindowWidth(Window.window.width)
    Connections {
        target: Window.window
        function onWidthChanged() { if (card.screen) card.screen.setWindowWidth(Window.window.width) }
    }
    WorkspaceIcon {
        id: icon
        objectName: "workspaceCardIcon"
        x: 8; y: 8
        size: 110
        radius: 12
        name: card.screen.name
        iconUrl: card.screen.iconUrl
        onTapped: card.screen.edit()
    }
    Column {
        anchors { left: icon.right; leftMargin: 16; right: parent.right; rightMargin: 8; bottom: icon.bottom }
        spacing: 8
        Text {
            objectName: "workspaceCardName"
            width: parent.width
            text: card.screen.heading
            color: theme.onSurface
            font.pixelSize: card.screen.headingSize
            font.weight: Font.DemiBold
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        Flow {
            width: parent.width
            spacing: 8
            visible: card.screen.canManage
            Repeater {
                model: [{ name: "workspaceEdit", label: "Edit", icon: "edit", red: false },
                        { name: "workspaceDelete", label: "Delete", icon: "delete", red: true }]
                delegate: Button {
                    id: button
                    required property var modelData
                    objectName: modelData.name
                    leftPadding: 16; rightPadding: 16
                    onClicked: modelData.name === "workspaceEdit" ? card.screen.edit() : card.screen.remove()
                    background: Rectangle { implicitHeight: 36; radius: 18; color: "transparent"; border.width: 1; border.color: "grey" }
                    contentItem: Row {
                        spacing: 6
                        SvgIcon { width: 18; height: 18; anchors.verticalCenter: parent.verticalCenter; name: button.modelData.icon; color: button.modelData.red ? theme.dangerText : theme.onSurface }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: button.modelData.label; color: button.modelData.red ? theme.dangerText : theme.onSurface; font.pixelSize: 14 }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
    }
}
