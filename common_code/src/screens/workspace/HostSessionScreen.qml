// "Computer sessions": the session history of one computer, paged as the
// list nears its end.
import QtQuick
import QtQuick.Controls.Basic
import App

Rectangle {
    id: page
    objectName: "hostSessionScreen"
    required property QtObject screen
    readonly property string phase: screen.phase
    color: theme.surface
    // A list loading again starts from its top.
    onPhaseChanged: if (phase === "loading") list.contentY = list.originY

    Item {
        id: appBar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 56
        AppIconButton {
            id: back
            objectName: "sessionsBack"
            visible: page.screen.canGoBack
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            symbol: "chevron_left"
            onClicked: page.screen.back()
        }
        Text {
            objectName: "sessionsTitle"
            anchors { left: back.visible ? back.right : parent.left; leftMargin: back.visible ? 4 : 16; verticalCenter: parent.verticalCenter }
            text: page.screen.title
            color: theme.onSurface
            font.pixelSize: 22
        }
        ResponsiveIconButton {
            objectName: "sessionsRefresh"
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            icon: "refresh"
            label: "Refresh"
            onPressed: page.screen.refresh()
        }
    }
    Item {
        id: content
        anchors { top: appBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }

        ErrorView {
            objectName: "sessionsError"
            visible: page.phase === "failed"
            anchors.fill: parent
            model: page.screen.errorModel
        }
        Column {
            objectName: "sessionsEmpty"
            visible: page.phase === "empty"
            anchors.fill: parent
            ExpandableInfoCard {
                objectName: "sessionsEmptyHeader"
                x: 8; width: parent.width - 16
                text: page.screen.header
            }
            Item {
                width: parent.width
                height: parent.height - y
                Column {
                    anchors.centerIn: parent
                    spacing: 16
                    Text { objectName: "sessionsEmptyText"; text: "No connections have been made to this computer yet"; color: theme.onSurface; anchors.horizontalCenter: parent.horizontalCenter }
                    AppButton { objectName: "sessionsEmptyRefresh"; text: "Refresh"; anchors.horizontalCenter: parent.horizontalCenter; onClicked: page.screen.refresh() }
                }
            }
        }
        Flickable {
            id: list
            objectName: "sessionList"
            visible: page.phase === "loading" || page.phase === "loaded"
            anchors.fill: parent
            clip: true
            contentWidth: width
            // Always scrollable, so that a short list can be pulled too.
            contentHeight: Math.max(rows.height, height + 1)
            boundsBehavior: Flickable.DragOverBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            onContentYChanged: page.screen.onScroll(contentY - originY, contentHeight - height)
            onDragEnded: if (contentY - originY < -60) page.screen.pullToRefresh()
            Column {
                id: rows
                width: list.width
                ExpandableInfoCard {
                    objectName: "sessionsHeader"
                    visible: page.phase === "loaded"
                    x: 8; width: parent.width - 16
                    text: page.screen.header
                }
                Item { visible: page.phase === "loaded"; width: 1; height: 8 }
                Repeater {
                    model: page.phase === "loading" ? 5 : 0
                    ListItemPlaceholder { objectName: "sessionPlaceholder_" + index; required property int index }
                }
                Repeater {
                    model: page.phase === "loaded" ? page.screen.rows : []
                    delegate: Item {
                        id: row
                        required property var modelData
                        required property int index
                        objectName: "sessionRow_" + index
                        width: rows.width
                        height: 64
                        Rectangle { visible: row.index > 0; width: parent.width; height: 1; color: theme.outline }
                        AppIcon {
                            objectName: "sessionAppIcon_" + row.index
                            visible: row.modelData.iconUrl !== ""
                            x: 16; anchors.verticalCenter: parent.verticalCenter
                            width: 40; height: 40
                            iconUrl: row.modelData.iconUrl
                            name: row.modelData.appName
                        }
                        SvgIcon {
                            objectName: "sessionConnectionIcon_" + row.index
                            visible: row.modelData.iconUrl === ""
                            x: 24; width: 24; height: 24
                            anchors.verticalCenter: parent.verticalCenter
                            name: "ws_connection"
                            color: theme.icon
                        }
                        Column {
                            x: 72
                            width: parent.width - 88
                            anchors.verticalCenter: parent.verticalCenter
                            Text { objectName: "sessionTitle_" + row.index; text: row.modelData.title; color: theme.onSurface; width: parent.width; elide: Text.ElideRight }
                            Text { objectName: "sessionSubtitle_" + row.index; text: row.modelData.subtitle; color: theme.onSurface; font.pixelSize: 12; width: parent.width; elide: Text.ElideRight }
                        }
                    }
                }
            }
        }
    }
    PullIndicator {
        objectName: "sessionsPullIndicator"
        flag: page.screen.pull
        anchors { top: appBar.bottom; horizontalCenter: parent.horizontalCenter }
    }
}
