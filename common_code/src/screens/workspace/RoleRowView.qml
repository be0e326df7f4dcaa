// The role row of the invitation forms: the picker button and the chosen
// roles as chips ("Guest" while none is chosen).
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: row
    property var chips: []
    property bool showGuest: true
    signal pickRequested()
    signal removeRequested(int index)
    spacing: 6
    Row {
        spacing: 4
        Text { text: "Assign roles (optional):"; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
        AbstractButton {
            objectName: "assignRolesButton"
            implicitWidth: 32; implicitHeight: 32
            anchors.verticalCenter: parent.verticalCenter
            onClicked: row.pickRequested()
            contentItem: Item { SvgIcon { anchors.centerIn: parent; width: 18; height: 18; name: "ws_group_add"; color: theme.icon } }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
    Flow {
        objectName: "roleChips"
        width: parent.width
        spacing: 6
        Rectangle {
            objectName: "roleChipGuest"
            visible: row.showGuest
            radius: 12; height: 28; width: guest.implicitWidth + 16
            color: theme.surfaceContainer
            Text { id: guest; anchors.centerIn: parent; text: "Guest"; color: theme.onSurface }
        }
        Repeater {
            model: row.chips
            delegate: Rectangle {
                id: chip
                required property var modelData
                required property int index
                objectName: "roleChip_" + modelData.label
                radius: 12; height: 28; width: chipRow.implicitWidth + 16
                color: theme.surfaceContainer
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 4
                    Text { text: chip.modelData.label; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
                    AbstractButton {
                        objectName: "removeRole_" + chip.modelData.label
                        implicitWidth: 20; implicitHeight: 20
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: row.removeRequested(chip.index)
                        contentItem: Text { text: "\u2715"; color: theme.onSurface; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    }
                }
            }
        }
    }
}
