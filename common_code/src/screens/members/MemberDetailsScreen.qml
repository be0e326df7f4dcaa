// A member's page: name, Delete and Refresh, and the member's computers.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "memberDetails"
    required property QtObject screen
    color: theme.surface
    onWidthChanged: if (screen) screen.setAvailableWidth(width)
    Component.onCompleted: if (screen) screen.setAvailableWidth(width)

    BusyIndicator {
        objectName: "memberDetailsProgress"
        anchors.centerIn: parent
        visible: page.screen.state === "loading"
        running: visible
    }
    Column {
        anchors.centerIn: parent
        visible: page.screen.state === "error"
        spacing: 12
        Text { objectName: "memberDetailsError"; anchors.horizontalCenter: parent.horizontalCenter; text: "Error"; color: theme.onSurface }
        AppButton { objectName: "memberDetailsGoBack"; text: "Go back"; onClicked: page.screen.goBack() }
    }
    ScreenLoader {
        objectName: "memberNotFound"
        anchors.fill: parent
        visible: page.screen.state === "notFound"
        spec: page.screen.notFound
    }
    Item {
        anchors.fill: parent
        visible: page.screen.state === "page"
        Rectangle {
            id: bar
            width: parent.width
            height: 56
            color: theme.surface
            AppIconButton {
                id: back
                objectName: "memberDetailsBack"
                anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
                symbol: "chevron_left"
                onClicked: page.screen.goBack()
            }
            Text {
                objectName: "memberDetailsTitle"
                anchors { left: back.right; leftMargin: 8; right: actions.left; verticalCenter: parent.verticalCenter }
                text: page.screen.title
                elide: Text.ElideRight
                color: theme.onSurface
                font.pixelSize: 22
            }
            Row {
                id: actions
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                spacing: 8
                AppButton {
                    objectName: "memberDelete"
                    visible: page.screen.wide && page.screen.canDelete
                    text: "Delete"
                    onClicked: page.screen.deleteMember()
                }
                AppButton {
                    objectName: "memberRefresh"
                    visible: page.screen.wide
                    text: "Refresh"
                    onClicked: page.screen.refresh()
                }
                AppIconButton {
                    objectName: "memberMenuButton"
                    visible: !page.screen.wide
                    symbol: "edit"
                    onClicked: menu.visible ? menu.close() : menu.open()
                    Menu {
                        id: menu
                        y: parent.height
                        background: Rectangle { implicitWidth: 160; color: theme.menuBackground; radius: 8 }
                        AppMenuItem { objectName: "memberMenuRefresh"; text: "Refresh"; onTriggered: page.screen.refresh() }
                        AppMenuItem {
                            objectName: "memberMenuDelete"
                            text: "Delete"
                            visible: page.screen.canDelete
                            height: visible ? implicitHeight : 0
                            onTriggered: page.screen.deleteMember()
                        }
                    }
                }
            }
        }
        Loader {
            objectName: "memberHostsLoader"
            anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            active: page.screen.hosts !== null
            sourceComponent: Component { MemberDetailsHostsScreen { screen: page.screen.hosts } }
        }
    }
}
