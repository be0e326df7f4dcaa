// The members of the current workspace (the body of the Settings tab).
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: page
    objectName: "workspaceMembers"
    required property QtObject screen
    readonly property QtObject list: screen.list
    onWidthChanged: if (screen) screen.setAvailableWidth(width)
    Component.onCompleted: if (screen) screen.setAvailableWidth(width)

    LoadingScrollView {
        objectName: "membersScroll"
        onPulled: page.screen.refresh()
        anchors.fill: parent
        model: page.list
        placeholderDelegate: Component { ListItemPlaceholder { inset: 4 } }
        errorDelegate: Component { ErrorView { model: page.screen.errorModel } }
        emptyDelegate: Component {
            Item {
                Column {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 32, 480)
                    spacing: 12
                    Text {
                        objectName: "membersEmptyText"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: page.screen.emptyText
                        color: theme.onSurface
                    }
                    ResponsiveIconButton {
                        objectName: "membersEmptyInvite"
                        visible: page.screen.canInvite
                        anchors.horizontalCenter: parent.horizontalCenter
                        showLabel: true
                        icon: "add"
                        label: page.screen.inviteLabel
                        onPressed: page.screen.invite()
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
                ScreenLoader {
                    objectName: "membersWorkspaceCard"
                    visible: page.screen.isOwner
                    width: parent.width
                    height: item ? Math.max(item.implicitHeight, 1) : 0
                    spec: page.screen.workspaceCard
                }
                InfoListTile {
                    objectName: "membersInfo"
                    visible: page.screen.wide
                    width: parent.width
                    text: page.screen.infoText
                    showButton: page.screen.canInvite
                    buttonIcon: "add"
                    buttonLabel: page.screen.inviteLabel
                    onButtonPressed: page.screen.invite()
                }
                ExpandableInfoCard {
                    objectName: "membersInfoCard"
                    visible: !page.screen.wide
                    width: parent.width
                    duration: 300
                    text: page.screen.infoText
                    showButton: page.screen.canInvite
                    buttonIcon: "add"
                    buttonLabel: page.screen.inviteLabel
                    onButtonPressed: page.screen.invite()
                }
            }
        }
        itemDelegate: Component {
            Item {
                id: row
                property var entry
                readonly property var m: entry && entry.item ? entry.item : ({ id: "", name: "", badges: [] })
                objectName: "memberRow_" + m.id
                height: 56
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.RightButton) page.screen.enterSelection()
                        else page.screen.openMember(row.m.id)
                    }
                    onPressAndHold: page.screen.enterSelection()
                }
                Row {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - button.width - 24
                    spacing: 8
                    CheckBox {
                        objectName: "memberCheck_" + row.m.id
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.list.selectionMode && page.screen.checkable
                        checked: row.entry ? row.entry.selected : false
                        onToggled: page.list.setSelected(row.entry.index, checked)
                    }
                    MemberPersonIcon {
                        objectName: "memberIcon_" + row.m.id
                        anchors.verticalCenter: parent.verticalCenter
                        color: row.m.pending ? theme.dimmedText : theme.icon
                    }
                    MemberNameWithRoles {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, parent.width - 80)
                        member: row.m
                        wide: page.screen.wide
                        onBadgeTapped: (action) => page.screen.tapBadge(row.m.id, action)
                    }
                }
                // A press on the disabled button (the owner's) stops here,
                // not on the row beneath.
                MouseArea {
                    anchors.fill: button
                    visible: button.visible
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                }
                ResponsiveIconButton {
                    id: button
                    objectName: "memberButton_" + row.m.id
                    anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    visible: row.m.buttonShown === true
                    hasAction: row.m.buttonEnabled === true
                    showLabel: page.screen.wide
                    label: row.m.buttonLabel || ""
                    icon: row.m.buttonIcon || ""
                    onPressed: page.screen.removeMember(row.m.id)
                }
            }
        }
    }
    PullIndicator {
        objectName: "membersPullIndicator"
        flag: page.screen.pull
        anchors { top: parent.top; horizontalCenter: parent.horizontalCenter }
    }
}
