// The members who may use a computer, each with their rights on it.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: page
    objectName: "hostAccessPeople"
    required property QtObject screen
    readonly property QtObject list: screen.list
    onWidthChanged: if (screen) screen.setAvailableWidth(width)
    Component.onCompleted: if (screen) screen.setAvailableWidth(width)

    LoadingScrollView {
        objectName: "hostAccessScroll"
        onPulled: page.screen.refresh()
        anchors.fill: parent
        model: page.list
        placeholderDelegate: Component { ListItemPlaceholder { inset: 4 } }
        errorDelegate: Component { ErrorView { model: page.screen.errorModel } }
        emptyDelegate: Component {
            Item {
                Column {
                    anchors.centerIn: parent
                    spacing: 12
                    Text {
                        objectName: "hostAccessEmptyText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: page.screen.emptyText
                        color: theme.onSurface
                    }
                    AppButton {
                        objectName: "hostAccessEmptyAdd"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: page.screen.addLabel
                        onClicked: page.screen.addMember()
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
                bottomPadding: 8
                InfoListTile {
                    objectName: "hostAccessInfo"
                    width: parent.width
                    text: page.screen.headerText
                    showButton: true
                    buttonIcon: "add"
                    buttonLabel: page.screen.addLabel
                    onButtonPressed: page.screen.addMember()
                }
            }
        }
        itemDelegate: Component {
            Item {
                id: row
                property var entry
                readonly property var m: entry && entry.item ? entry.item : ({ id: "", name: "", badges: [] })
                objectName: "accessRow_" + m.id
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
                    spacing: 8
                    CheckBox {
                        objectName: "accessCheck_" + row.m.id
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.list.selectionMode
                        checked: row.entry ? row.entry.selected : false
                        onToggled: page.list.setSelected(row.entry.index, checked)
                    }
                    MemberPersonIcon { anchors.verticalCenter: parent.verticalCenter }
                    MemberNameWithRoles {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, row.width - buttons.width - 120)
                        member: row.m
                        wide: page.screen.wide
                        onBadgeTapped: (action) => page.screen.tapBadge(row.m.id, action)
                    }
                }
                // A press on a disabled action stops here, not on the row beneath.
                MouseArea { anchors.fill: buttons; acceptedButtons: Qt.LeftButton | Qt.RightButton }
                Row {
                    id: buttons
                    anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    spacing: 8
                    AppButton {
                        objectName: "accessPermissions_" + row.m.id
                        text: (page.screen.wide ? row.m.permText : row.m.permTextShort) || ""
                        onClicked: page.screen.editPermissions(row.m.id)
                    }
                    ResponsiveIconButton {
                        objectName: "accessUnassign_" + row.m.id
                        hasAction: row.m.unassignEnabled === true
                        showLabel: page.screen.wide
                        label: "Unassign"
                        icon: "delete"
                        onPressed: page.screen.unassign(row.m.id)
                    }
                }
            }
        }
    }
    PullIndicator {
        objectName: "hostAccessPullIndicator"
        flag: page.screen.pull
        anchors { top: parent.top; horizontalCenter: parent.horizontalCenter }
    }
}
