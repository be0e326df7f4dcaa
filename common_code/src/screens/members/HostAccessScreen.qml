// A computer's access page: "Computer access" with "Refresh" over the
// computer's members.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "hostAccess"
    required property QtObject screen
    color: theme.surface
    Rectangle {
        id: bar
        width: parent.width
        height: 56
        color: theme.surface
        AppIconButton {
            id: back
            objectName: "hostAccessBack"
            anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
            symbol: "chevron_left"
            onClicked: page.screen.goBack()
        }
        Text {
            objectName: "hostAccessTitle"
            anchors { left: back.right; leftMargin: 8; verticalCenter: parent.verticalCenter }
            text: page.screen.title
            color: theme.onSurface
            font.pixelSize: 22
        }
        AppButton {
            objectName: "hostAccessRefresh"
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            text: page.screen.refreshLabel
            onClicked: page.screen.refresh()
        }
    }
    HostAccessPeopleScreen {
        anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        screen: page.screen.people
    }
}
