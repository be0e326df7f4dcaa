// A computer's page: its app bar ("Refresh" or the narrow menu) over the
// header and the app library; the loader or the error view alone.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "hostDetailsScreen"
    required property QtObject screen
    color: theme.surface

    function syncWidths() {
        if (!page.screen) return
        const windowWidth = page.Window.window ? page.Window.window.width : page.width
        page.screen.setWidths(page.width, windowWidth)
    }
    onWidthChanged: syncWidths()
    Component.onCompleted: syncWidths()
    Connections {
        target: page.Window.window
        ignoreUnknownSignals: true
        function onWidthChanged() { page.syncWidths() }
    }

    AppLoader {
        objectName: "hostDetailsLoading"
        anchors.fill: parent
        visible: page.screen.state === "loading"
    }
    ErrorView {
        objectName: "hostDetailsError"
        anchors.fill: parent
        visible: page.screen.state === "error"
        model: page.screen.errorModel
    }
    ScreenLoader {
        objectName: "hostDetailsNotFound"
        anchors.fill: parent
        visible: page.screen.state === "notFound"
        spec: page.screen.notFound
    }
    Item {
        objectName: "hostDetailsPage"
        anchors.fill: parent
        visible: page.screen.state === "page"
        Item {
            id: appBar
            anchors { top: parent.top; left: parent.left; right: parent.right }
            height: 56
            AppIconButton {
                objectName: "hostDetailsBack"
                symbol: "chevron_left"
                anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                onClicked: page.screen.back()
            }
            ResponsiveIconButton {
                objectName: "hostDetailsRefresh"
                visible: page.screen.wide
                showLabel: true
                icon: "refresh"
                label: "Refresh"
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                onPressed: page.screen.refresh()
            }
            AbstractButton {
                id: more
                objectName: "hostDetailsMenuButton"
                visible: !page.screen.wide
                width: 40; height: 40
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                contentItem: Text { text: "\u22EE"; color: theme.icon; font.pixelSize: 20; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                background: Item {}
                onClicked: menu.visible ? menu.close() : menu.open()
                Menu {
                    id: menu
                    objectName: "hostDetailsMenu"
                    y: more.height
                    background: Rectangle { implicitWidth: 180; color: theme.menuBackground; radius: 8 }
                    Repeater {
                        model: page.screen.menuActions
                        MenuItem {
                            id: entry
                            objectName: "hostMenu_" + modelData.id
                            text: modelData.label
                            contentItem: Text {
                                text: entry.text
                                color: modelData.id === "delete" ? theme.dangerText : theme.menuText
                            }
                            onTriggered: page.screen.runMenu(modelData.id)
                        }
                    }
                }
            }
        }
        PullIndicator {
            objectName: "hostDetailsPullIndicator"
            flag: page.screen.pull
            anchors { top: appBar.bottom; horizontalCenter: parent.horizontalCenter }
        }
        HostPageList {
            anchors { top: appBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            screen: page.screen
            onPulled: page.screen.pullRefresh()
        }
    }
}
