// The page of one app: header, and the computers it launches on.
import QtQuick
import QtQuick.Controls.Basic
import App

Rectangle {
    id: page
    objectName: "appDetailsScreen"
    required property QtObject screen
    color: theme.surface
    readonly property var appData: page.screen.app
    function reportWidths() { if (page.screen) page.screen.setWidths(page.Window.width > 0 ? page.Window.width : width, width - 32) }
    onWidthChanged: reportWidths()
    Component.onCompleted: reportWidths()

    Text {
        objectName: "appNotFound"
        visible: page.screen.phase === "notFound"
        anchors.centerIn: parent
        text: "App not found"
        color: theme.onSurface
    }
    BusyIndicator { objectName: "appLoading"; visible: page.screen.phase === "loading"; running: visible; anchors.centerIn: parent }
    Column {
        visible: page.screen.phase === "error"
        anchors.centerIn: parent
        spacing: 12
        Text { objectName: "appNotFoundOrDeleted"; text: "App not found or deleted"; color: theme.onSurface; anchors.horizontalCenter: parent.horizontalCenter }
        AppButton { objectName: "appGoBack"; text: "Go back"; anchors.horizontalCenter: parent.horizontalCenter; onClicked: page.screen.goBack() }
    }

    Item {
        id: loaded
        visible: page.screen.phase === "loaded"
        anchors.fill: parent
        AppIconButton {
            objectName: "appDetailsBack"
            symbol: "chevron_left"
            anchors { left: parent.left; leftMargin: 8; verticalCenter: actions.verticalCenter }
            onClicked: page.screen.goBack()
        }
        Row {
            id: actions
            anchors { right: parent.right; top: parent.top; margins: 8 }
            spacing: 8
            ResponsiveIconButton { objectName: "appRefresh"; visible: page.screen.wide; label: "Refresh"; icon: "refresh"; onPressed: page.screen.refresh() }
            ResponsiveIconButton { objectName: "appDelete"; visible: page.screen.wide && page.screen.canManageApps; label: "Delete"; icon: "delete"; onPressed: page.screen.deleteApp() }
            AppIconButton {
                objectName: "appMenuButton"
                visible: !page.screen.wide
                contentItem: Text { text: "\u22EE"; color: theme.icon; font.pixelSize: 20; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                onClicked: appMenu.opened ? appMenu.close() : appMenu.open()
                Menu {
                    id: appMenu
                    MenuItem { objectName: "appMenuEdit"; visible: page.screen.canManageApps; height: visible ? 40 : 0; text: "Edit"; onTriggered: page.screen.editApp() }
                    MenuItem { objectName: "appMenuDelete"; visible: page.screen.canManageApps; height: visible ? 40 : 0; text: "Delete"; onTriggered: page.screen.deleteApp() }
                    MenuItem { objectName: "appMenuRefresh"; text: "Refresh"; onTriggered: page.screen.refresh() }
                }
            }
        }
        Flow {
            id: header
            objectName: "appHeader"
            anchors { top: actions.bottom; left: parent.left; right: parent.right; margins: 16 }
            spacing: 16
            flow: page.screen.wide ? Flow.LeftToRight : Flow.TopToBottom
            AppIcon {
                width: page.screen.wide ? 128 : 96; height: width
                iconUrl: page.appData.iconUrl || ""
                name: page.appData.name || ""
            }
            Column {
                spacing: 8
                width: Math.max(100, header.width - (page.screen.wide ? 144 : 0))
                Row {
                    spacing: 8
                    Text {
                        objectName: "appName"
                        width: Math.min(implicitWidth, parent.parent.width - 48)
                        text: page.appData.name || ""
                        font.pixelSize: 36
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: theme.onSurface
                        MouseArea { objectName: "appNameArea"; anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.screen.showInfo() }
                    }
                    AppIconButton {
                        objectName: "appEditPencil"
                        visible: page.screen.wide && page.screen.canManageApps
                        symbol: "edit"
                        ToolTip.visible: hovered
                        ToolTip.text: "Edit app details or add tags"
                        onClicked: page.screen.editApp()
                    }
                }
                Flickable {
                    visible: page.screen.tags.length > 0
                    width: parent.width; height: 40
                    contentWidth: tagRow.width
                    clip: true
                    Row {
                        id: tagRow
                        spacing: 6
                        Repeater {
                            model: page.screen.tags
                            TagChip { required property string modelData; objectName: "appTagChip_" + modelData; text: modelData; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                }
            }
        }

        Component { id: hostPlaceholder; HostItemPlaceholder {} }
        Component { id: rowPlaceholder; ListItemPlaceholder {} }
        Component {
            id: launchHeader
            Text { property var items; height: 40; verticalAlignment: Text.AlignVCenter; objectName: "launchOnTitle"; text: page.screen.wide ? "Launch on:" : "Launch on: "; font.pixelSize: 20; color: theme.onSurface }
        }
        Component { id: hostsError; ErrorView { model: page.screen.hostsErrorModel } }
        Component {
            id: hostTile
            HostItem {
                property var entry
                host: entry && entry.item ? entry.item : ({})
                objectName: "appHostTile_" + (host.id || "")
                hoverable: true
                detachable: host.canEdit === true
                deletable: false
                onTapped: (h) => page.screen.launchOn(h.id)
                onDetachRequested: (h) => page.screen.detachHost(h.id)
            }
        }
        Component {
            id: attachTile
            Rectangle {
                property var entry
                objectName: "attachHostTile"
                radius: 12
                color: theme.tileBackground
                SvgIcon { anchors.centerIn: parent; width: 40; height: 40; name: "add"; color: theme.icon }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.screen.attachHost() }
            }
        }
        Component {
            id: hostRow
            Item {
                id: row
                property var entry
                readonly property var h: entry && entry.item ? entry.item : ({})
                height: 48
                // An inactive computer cannot be tapped; its menu still works.
                ItemDelegate {
                    objectName: "appHostRow_" + (row.h.id || "")
                    anchors.fill: parent
                    enabled: row.h.active === true
                    onClicked: page.screen.launchOn(row.h.id)
                    contentItem: Row {
                        spacing: 8
                        Text { text: "\u{1F5A5}"; anchors.verticalCenter: parent.verticalCenter }
                        HostOnlineIcon { online: row.h.online === true; occupied: row.h.occupied === true; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            objectName: "appHostRowName_" + (row.h.id || "")
                            text: row.h.name || "Computer"
                            elide: Text.ElideRight
                            color: row.h.active === false ? theme.dimmedText : theme.onSurface
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                AppIconButton {
                    objectName: "appHostRowMenu_" + (row.h.id || "")
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    contentItem: Text { text: "\u22EE"; color: theme.icon; font.pixelSize: 18; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    onClicked: rowMenu.opened ? rowMenu.close() : rowMenu.open()
                    Menu {
                        id: rowMenu
                        MenuItem { objectName: "appHostDetach_" + (row.h.id || ""); visible: row.h.canEdit === true; height: visible ? 40 : 0; text: "Detach"; onTriggered: page.screen.detachHost(row.h.id) }
                    }
                }
            }
        }
        Component {
            id: attachRow
            ItemDelegate {
                property var entry
                objectName: "attachHostRow"
                height: 48
                onClicked: page.screen.attachHost()
                contentItem: Row { spacing: 8; Text { text: "+"; color: theme.icon; font.pixelSize: 18 } Text { text: "Attach new computer..."; color: theme.onSurface } }
            }
        }
        Component {
            id: emptyWide
            Item { Text { objectName: "appNoHosts"; anchors.centerIn: parent; text: "This app is not attached to any computers yet."; color: theme.onSurface } }
        }
        Component {
            id: emptyNarrow
            Item {
                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    Text { objectName: "appNoHosts"; anchors.horizontalCenter: parent.horizontalCenter; text: "This app is not attached to any computers yet."; color: theme.onSurface }
                    ResponsiveIconButton { objectName: "appAttachComputer"; visible: page.screen.canManageApps; anchors.horizontalCenter: parent.horizontalCenter; label: "Attach computer"; icon: "add"; onPressed: page.screen.attachHost() }
                    Text { objectName: "appAskAdmin"; visible: !page.screen.manageDenied; anchors.horizontalCenter: parent.horizontalCenter; text: "Ask your admin to connect one so it can run or be deployed"; color: theme.onSurface }
                }
            }
        }
        PullIndicator {
            objectName: "appDetailsPullIndicator"
            flag: page.screen.pull
            anchors { top: header.bottom; horizontalCenter: parent.horizontalCenter }
        }
        Loader {
            anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; margins: 16 }
            active: page.screen.phase === "loaded" && page.screen.hosts !== null
            sourceComponent: page.screen.wide ? wideHosts : narrowHosts
        }
        Component {
            id: wideHosts
            LoadingGridView {
                objectName: "appHostsGrid"
                onPulled: page.screen.pullRefresh()
                model: page.screen.hosts
                maxTileWidth: 200
                mainSpacing: 8
                crossSpacing: 8
                tileAspect: 2.0
                itemDelegate: hostTile
                placeholderDelegate: hostPlaceholder
                trailingDelegate: attachTile
                headerDelegate: launchHeader
                emptyDelegate: emptyWide
                errorDelegate: hostsError
            }
        }
        Component {
            id: narrowHosts
            LoadingListView {
                objectName: "appHostsList"
                onPulled: page.screen.pullRefresh()
                model: page.screen.hosts
                itemDelegate: hostRow
                placeholderDelegate: rowPlaceholder
                trailingDelegate: attachRow
                headerDelegate: launchHeader
                emptyDelegate: emptyNarrow
                errorDelegate: hostsError
            }
        }
    }
}
