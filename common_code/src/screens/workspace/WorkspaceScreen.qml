// The Settings tab: an app bar with "Refresh" (and, narrow, the title and
// the account icon) over the members list.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "workspaceScreen"
    required property QtObject screen
    color: theme.surface
    onWidthChanged: if (page.screen) page.screen.setAvailableWidth(width)
    Component.onCompleted: if (page.screen) page.screen.setAvailableWidth(width)

    Item {
        id: appBar
        objectName: "workspaceAppBar"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 56
        Text {
            objectName: "workspaceTitle"
            visible: !page.screen.wide
            anchors { left: parent.left; leftMargin: 16; right: actions.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            text: page.screen.title
            elide: Text.ElideRight
            color: theme.onSurface
            font.pixelSize: 22
        }
        Row {
            id: actions
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            spacing: 8
            ResponsiveIconButton {
                objectName: "workspaceRefresh"
                anchors.verticalCenter: parent.verticalCenter
                showLabel: page.screen.wide
                icon: "refresh"
                label: "Refresh"
                onPressed: page.screen.refresh()
            }
            ScreenLoader {
                objectName: "workspaceAccountIcon"
                visible: !page.screen.wide
                anchors.verticalCenter: parent.verticalCenter
                spec: page.screen.accountIcon
            }
        }
    }
    ScreenLoader {
        objectName: "workspaceBody"
        anchors { top: appBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        spec: page.screen.body
    }
}
