// The home page: progress, error view, create-workspace page, or the tabs
// with the side bar and hosting bar (wide) or the bottom bar (narrow).
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "mainScaffold"
    required property QtObject screen
    color: theme.surface
    onWidthChanged: if (screen) screen.setAvailableWidth(width)
    Component.onCompleted: { screen.setAvailableWidth(width); page.syncPages() }

    function syncPages() {
        const list = page.screen.pages
        for (let i = pageHost.children.length; i < list.length; ++i)
            tabPage.createObject(pageHost, { spec: list[i] })
    }
    Connections {
        target: page.screen
        function onPagesChanged() { page.syncPages() }
    }

    BusyIndicator {
        objectName: "homeProgress"
        anchors.centerIn: parent
        visible: page.screen.state === "loading"
        running: visible
    }

    Column {
        objectName: "homeError"
        anchors.centerIn: parent
        visible: page.screen.state === "error"
        spacing: 12
        Text { text: page.screen.errorText; color: theme.onSurface; anchors.horizontalCenter: parent.horizontalCenter }
        AppButton { objectName: "homeErrorRefresh"; text: "Refresh"; anchors.horizontalCenter: parent.horizontalCenter; onClicked: page.screen.refresh() }
    }

    ScreenLoader {
        objectName: "createWorkspace"
        anchors.fill: parent
        visible: page.screen.state === "create"
        spec: page.screen.createWorkspace
    }

    Item {
        id: tabs
        objectName: "homeTabs"
        anchors.fill: parent
        visible: page.screen.state === "tabs"

        Item {
            id: pageHost
            objectName: "tabPages"
            anchors {
                top: parent.top
                left: page.screen.wide ? sideBar.right : parent.left
                right: parent.right
                bottom: page.screen.wide ? hostingBar.top : bottomBar.top
            }
        }

        Rectangle {
            id: hostingBar
            objectName: "hostingBar"
            visible: page.screen.wide
            height: page.screen.wide ? 40 : 0
            color: theme.surfaceDim
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            ScreenLoader { anchors.fill: parent; spec: page.screen.hostingBar }
        }

        // The tree's order is the Tab order: the page, then the hosting bar,
        // then the navigation.
        SideBar {
            id: sideBar
            objectName: "sideBar"
            visible: page.screen.wide
            scaffold: page.screen
            anchors { top: parent.top; left: parent.left; bottom: hostingBar.top }
        }

        BottomBar {
            id: bottomBar
            objectName: "bottomBar"
            visible: !page.screen.wide
            height: page.screen.wide ? 0 : 72
            scaffold: page.screen
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        }
    }

    Component {
        id: tabPage
        Item {
            id: holder
            property var spec
            readonly property bool selected: spec.index === page.screen.selectedIndex
            objectName: "tabPage_" + spec.name
            anchors.fill: parent
            visible: selected
            enabled: selected
            opacity: 1
            ScreenLoader { anchors.fill: parent; spec: holder.spec }
            NumberAnimation on opacity { id: fade; from: 0; to: 1; duration: 500; easing.type: Easing.OutCubic; running: false }
            Connections {
                target: page.screen
                function onSelectedChanged() { if (holder.selected) fade.restart() }
            }
        }
    }
}
