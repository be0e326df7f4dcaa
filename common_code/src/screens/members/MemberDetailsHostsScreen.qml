// The computers a member may use, each with the member's rights on it.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: page
    objectName: "memberHosts"
    required property QtObject screen
    readonly property QtObject list: screen.list
    onWidthChanged: if (screen) screen.setAvailableWidth(width)
    Component.onCompleted: if (screen) screen.setAvailableWidth(width)

    Component {
        id: tiles
        Column {
            spacing: 8
            MemberPendingTile {
                visible: page.screen.pendingTile.title !== undefined
                width: parent.width
                wide: page.screen.wide
                tile: page.screen.pendingTile
                onGetLink: page.screen.getLink()
            }
            MemberRolesTile {
                visible: page.screen.rolesTile.title !== undefined
                width: parent.width
                wide: page.screen.wide
                tile: page.screen.rolesTile
                onEditRoles: page.screen.editRoles()
            }
        }
    }

    LoadingScrollView {
        objectName: "memberHostsScroll"
        onPulled: page.screen.refresh()
        anchors.fill: parent
        model: page.list
        placeholderDelegate: Component { ListItemPlaceholder { inset: 4 } }
        errorDelegate: Component { ErrorView { model: page.screen.errorModel } }
        emptyDelegate: Component {
            Item {
                Column {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 32, 560)
                    spacing: 12
                    Loader { width: parent.width; sourceComponent: tiles }
                    Text {
                        objectName: "memberHostsEmptyText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: page.screen.emptyText
                        color: theme.onSurface
                    }
                    AppButton {
                        objectName: "memberHostsGrant"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: page.screen.grantLabel
                        onClicked: page.screen.grantAccess()
                    }
                }
            }
        }
        headerDelegate: Component {
            Column {
                // Shown once the list has loaded (the view passes null before).
                property var items
                visible: !!items
                height: visible ? implicitHeight : 0
                spacing: 8
                bottomPadding: 8
                Loader { width: parent.width; sourceComponent: tiles }
                InfoListTile {
                    objectName: "memberHostsInfo"
                    visible: page.screen.wide
                    width: parent.width
                    text: page.screen.infoText
                    showButton: true
                    buttonIcon: "add"
                    buttonLabel: page.screen.assignLabel
                    onButtonPressed: page.screen.assign()
                }
                ExpandableInfoCard {
                    objectName: "memberHostsInfoCard"
                    visible: !page.screen.wide
                    width: parent.width
                    duration: 300
                    text: page.screen.infoText
                    showButton: true
                    buttonIcon: "add"
                    buttonLabel: page.screen.assignLabel
                    onButtonPressed: page.screen.assign()
                }
            }
        }
        itemDelegate: Component {
            Item {
                id: row
                property var entry
                readonly property var h: entry && entry.item ? entry.item : ({ id: "", name: "" })
                objectName: "memberHostRow_" + h.id
                height: 56
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.RightButton) page.screen.enterSelection()
                        else if (row.h.editable) page.screen.openHost(row.h.id)
                    }
                    onPressAndHold: page.screen.enterSelection()
                }
                Row {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    CheckBox {
                        objectName: "memberHostCheck_" + row.h.id
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.list.selectionMode
                        checked: row.entry ? row.entry.selected : false
                        onToggled: page.list.setSelected(row.entry.index, checked)
                    }
                    MemberPersonIcon { anchors.verticalCenter: parent.verticalCenter; computer: true }
                    Text {
                        objectName: "memberHostName_" + row.h.id
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, Math.max(0, row.width - buttons.width - 200))
                        text: row.h.name || ""
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: theme.onSurface
                    }
                    ClickableBadge {
                        objectName: "memberHostOwner_" + row.h.id
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.h.isHostOwner === true
                        actionable: false
                        label: row.h.ownerBadge || ""
                    }
                }
                // A press on a disabled action stops here, not on the row beneath.
                MouseArea { anchors.fill: buttons; acceptedButtons: Qt.LeftButton | Qt.RightButton }
                Row {
                    id: buttons
                    anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    spacing: 8
                    AppButton {
                        objectName: "memberHostPermissions_" + row.h.id
                        enabled: row.h.editable === true
                        text: (page.screen.wide ? row.h.permText : row.h.permTextShort) || ""
                        onClicked: page.screen.editPermissions(row.h.id)
                    }
                    ResponsiveIconButton {
                        objectName: "memberHostUnassign_" + row.h.id
                        hasAction: row.h.unassignEnabled === true
                        showLabel: page.screen.wide
                        label: "Unassign"
                        icon: "delete"
                        onPressed: page.screen.unassign(row.h.id)
                    }
                }
            }
        }
    }
    PullIndicator {
        objectName: "memberHostsPullIndicator"
        flag: page.screen.pull
        anchors { top: parent.top; horizontalCenter: parent.horizontalCenter }
    }
}
