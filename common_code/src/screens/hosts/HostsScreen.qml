// The "Computers" tab: app bar, this computer's hosting header, the tag
// row, and the computers as a grid (wide window) or a list (narrow).
import QtQuick
import QtQuick.Controls.Basic
import App

Rectangle {
    id: page
    objectName: "hostsScreen"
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

    Item {
        id: appBar
        objectName: "hostsAppBar"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 56
        Row {
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            spacing: 8
            Text {
                objectName: "hostsTitle"
                text: "Computers"
                color: theme.onSurface
                font.pixelSize: 22
                anchors.verticalCenter: parent.verticalCenter
            }
            HelpButton {
                objectName: "hostsHelp"
                anchors.verticalCenter: parent.verticalCenter
                message: "Workspace computers run assigned apps or provide desktop access."
                helpUrl: "/docs/computers/adding-computers"
            }
        }
        Row {
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 8
            ResponsiveIconButton {
                objectName: "hostsAddButton"
                visible: page.screen.canCreateHosts
                showLabel: page.screen.wide
                icon: "add"
                label: "Add computer"
                anchors.verticalCenter: parent.verticalCenter
                onPressed: page.screen.addHost()
            }
            ResponsiveIconButton {
                objectName: "hostsRefreshButton"
                showLabel: page.screen.wide
                icon: "refresh"
                label: "Refresh"
                anchors.verticalCenter: parent.verticalCenter
                onPressed: page.screen.refresh()
            }
            ScreenLoader {
                objectName: "hostsAccountIcon"
                visible: !page.screen.wide
                active: !page.screen.wide
                width: 40; height: 40
                anchors.verticalCenter: parent.verticalCenter
                spec: page.screen.accountIcon
            }
        }
    }

    PullIndicator {
        objectName: "hostsPullIndicator"
        flag: page.screen.pull
        anchors { top: appBar.bottom; horizontalCenter: parent.horizontalCenter }
    }

    Item {
        id: body
        anchors { top: appBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        FilteredLoadingGridView {
            id: grid
            objectName: "hostsGrid"
            anchors.fill: parent
            onPulled: page.screen.pullRefresh()
            visible: page.screen.gridLayout
            model: page.screen.listModel
            filter: page.screen.tagFilter
            maxTileWidth: 200
            mainSpacing: 8
            crossSpacing: 8
            tileAspect: 2
            gridPadding: 8
            filteredHeaderDelegate: headerArea
            itemDelegate: Component {
                Item {
                    id: cell
                    property var entry
                    HostItem {
                        anchors.fill: parent
                        host: cell.entry ? cell.entry.item : ({})
                        deletable: true
                        onTapped: function(h) { page.screen.openHost(h.id) }
                        onDeleteRequested: function(h) { page.screen.deleteHost(h.id) }
                    }
                }
            }
            placeholderDelegate: Component { HostItemPlaceholder {} }
            trailingDelegate: Component {
                Rectangle {
                    id: addTile
                    property var entry
                    objectName: "hostsAddTile"
                    radius: 12
                    color: "transparent"
                    border.color: theme.outline
                    activeFocusOnTab: true
                    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) page.screen.addHost() }
                    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) page.screen.addHost() }
                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) page.screen.addHost() }
                    Text { anchors.centerIn: parent; text: "+"; color: theme.icon; font.pixelSize: 48 }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.screen.addHost() }
                }
            }
            emptyDelegate: emptyView
            errorDelegate: errorView
        }
        FilteredLoadingListView {
            id: list
            objectName: "hostsList"
            anchors.fill: parent
            onPulled: page.screen.pullRefresh()
            visible: !page.screen.gridLayout
            model: page.screen.listModel
            filter: page.screen.tagFilter
            filteredHeaderDelegate: headerArea
            itemDelegate: Component {
                Item {
                    id: row
                    property var entry
                    readonly property var host: entry ? entry.item : ({})
                    readonly property string hostId: host.id || ""
                    objectName: "hostRow_" + hostId
                    height: 56
                    activeFocusOnTab: true
                    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) page.screen.openHost(row.hostId) }
                    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) page.screen.openHost(row.hostId) }
                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) page.screen.openHost(row.hostId) }
                    Item {
                        id: leading
                        width: 40; height: 40
                        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                        Text {
                            anchors.centerIn: parent
                            text: "\u25AD"
                            font.pixelSize: 26
                            color: row.host.online === true ? theme.primary : theme.dimmedText
                        }
                        HostOnlineIcon {
                            online: row.host.online === true
                            occupied: row.host.occupied === true
                            x: parent.width - width
                            y: parent.height - height
                        }
                    }
                    Text {
                        objectName: "hostRowTitle_" + row.hostId
                        anchors { left: leading.right; leftMargin: 16; right: more.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        text: row.host.title || ""
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: row.host.active === false ? theme.dimmedText : theme.onSurface
                        font.pixelSize: 16
                    }
                    MouseArea {
                        objectName: "hostRowArea_" + row.hostId
                        anchors.fill: parent
                        onClicked: page.screen.openHost(row.hostId)
                    }
                    AbstractButton {
                        id: more
                        objectName: "hostRowMore_" + row.hostId
                        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        width: 40; height: 40
                        contentItem: Text { text: "\u22EE"; color: theme.icon; font.pixelSize: 20; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                        background: Item {}
                        onClicked: rowMenu.visible ? rowMenu.close() : rowMenu.open()
                        Menu {
                            id: rowMenu
                            objectName: "hostRowMenu_" + row.hostId
                            y: more.height
                            background: Rectangle { implicitWidth: 160; color: theme.menuBackground; radius: 8 }
                            AppMenuItem {
                                objectName: "hostRowDelete_" + row.hostId
                                visible: row.host.canDelete === true
                                height: visible ? implicitHeight : 0
                                text: "Delete"
                                onTriggered: page.screen.deleteHost(row.hostId)
                            }
                        }
                    }
                }
            }
            placeholderDelegate: Component { ListItemPlaceholder {} }
            trailingDelegate: Component {
                Item {
                    property var entry
                    objectName: "hostsAddRow"
                    height: 56
                    activeFocusOnTab: true
                    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) page.screen.addHost() }
                    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) page.screen.addHost() }
                    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) page.screen.addHost() }
                    Row {
                        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                        spacing: 16
                        Text { text: "+"; color: theme.icon; font.pixelSize: 26; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "Add new computer..."; color: theme.onSurface; font.pixelSize: 16; anchors.verticalCenter: parent.verticalCenter }
                    }
                    MouseArea { anchors.fill: parent; onClicked: page.screen.addHost() }
                }
            }
            emptyDelegate: emptyView
            errorDelegate: errorView
        }
    }

    Component {
        id: errorView
        ErrorView { model: page.screen.errorModel }
    }

    Component {
        id: emptyView
        Item {
            objectName: "hostsEmpty"
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width, 420)
                spacing: 16
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u25AD"
                    font.pixelSize: Math.min(parent.width, 150) * 0.6
                    color: theme.icon
                }
                Text {
                    objectName: "hostsEmptyText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Looks like this workspace doesn't have any computers yet."
                    color: theme.onSurface
                }
                ResponsiveIconButton {
                    objectName: "hostsMakeAvailable"
                    visible: page.screen.canCreateHosts
                    anchors.horizontalCenter: parent.horizontalCenter
                    showLabel: true
                    icon: "add"
                    label: "Make this computer available"
                    onPressed: page.screen.addHost()
                }
            }
        }
    }

    // The header of both layouts: this computer's area, then the tag row.
    Component {
        id: headerArea
        Column {
            property var items
            width: parent ? parent.width : 0
            Rectangle {
                objectName: "thisComputerArea"
                visible: page.screen.showThisComputer && page.screen.thisComputer !== "none"
                width: parent.width
                height: visible ? areaContent.height + 24 : 0
                color: theme.onSecondary
                Item {
                    id: areaContent
                    x: 16; y: 12
                    width: parent.width - 32
                    height: page.screen.thisComputer === "host" ? hostHeader.height : notSet.height
                    Row {
                        id: notSet
                        objectName: "hostNotSetHeader"
                        visible: page.screen.thisComputer === "notSet"
                        spacing: 8
                        Text { objectName: "hostNotSetText"; visible: page.screen.elsewhereText === ""; text: "Hosting from this computer is disabled"; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
                        Text { objectName: "hostElsewhereText"; visible: text !== ""; text: page.screen.elsewhereText; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
                        AppTextButton { objectName: "hostNotSetStart"; text: "Start hosting"; onClicked: page.screen.setupHosting() }
                    }
                    Column {
                        id: hostHeader
                        objectName: "thisComputerHeader"
                        visible: page.screen.thisComputer === "host"
                        spacing: 8
                        Text { text: "Current host computer:"; color: theme.onSurface }
                        Row {
                            id: nameRow
                            spacing: 8
                            // A long name is cut with an ellipsis; "Switch" stays beside it.
                            width: areaContent.width
                            Text {
                                objectName: "thisComputerName"
                                width: Math.max(0, Math.min(implicitWidth, nameRow.width - switchButton.width - nameRow.spacing))
                                text: page.screen.registeredName
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: theme.onSurface
                                font.pixelSize: 24
                                anchors.verticalCenter: parent.verticalCenter
                                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.screen.openRegistered() }
                            }
                            AppTextButton { id: switchButton; objectName: "thisComputerSwitch"; text: "Switch"; onClicked: page.screen.setupHosting() }
                        }
                        Row {
                            spacing: 8
                            Text {
                                objectName: "thisComputerState"
                                text: "Hosting state: " + page.screen.hostingStateLabel
                                color: theme.onSurface
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            SvgIcon {
                                objectName: "thisComputerToggleIcon"
                                width: 18; height: 18
                                name: page.screen.hostingButton === "Stop" ? "stop_circle" : "play_circle"
                                color: theme.primary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            AppTextButton {
                                objectName: "thisComputerToggle"
                                text: page.screen.hostingButton
                                enabled: page.screen.hostingButtonEnabled
                                onClicked: page.screen.toggleHosting()
                            }
                            MacosCapturePermissionsChecker {
                                screen: page.screen.permissionsChecker
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
            Loader {
                width: parent.width
                sourceComponent: page.screen.gridLayout ? grid.filterRow : list.filterRow
            }
        }
    }
}
