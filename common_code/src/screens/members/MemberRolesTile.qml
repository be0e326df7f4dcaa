// The member's roles in a card, with "Edit roles" when the caller may
// change them. `tile` is {title, showEdit, editLabel, chips, emptyText}.
import QtQuick

Rectangle {
    id: card
    objectName: "memberRolesTile"
    property var tile: ({})
    property bool wide: true
    signal editRoles()
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: theme.card
    border.width: 1
    border.color: theme.outline
    Column {
        id: column
        x: 12; y: 12
        width: card.width - 24
        spacing: 8
        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, edit.visible ? edit.implicitHeight : 0)
            Text {
                id: title
                objectName: "memberRolesTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: card.tile.title || ""
                color: theme.onSurface
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            ResponsiveIconButton {
                id: edit
                objectName: "memberRolesEdit"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                visible: card.tile.showEdit === true
                showLabel: card.wide
                icon: "edit"
                label: card.tile.editLabel || ""
                onPressed: card.editRoles()
            }
        }
        Flow {
            width: parent.width
            spacing: 6
            visible: (card.tile.chips || []).length > 0
            Repeater {
                model: card.tile.chips || []
                TagChip { required property string modelData; objectName: "roleChip_" + modelData; text: modelData }
            }
        }
        Text {
            objectName: "memberRolesEmpty"
            visible: (card.tile.emptyText || "") !== ""
            width: parent.width
            wrapMode: Text.Wrap
            text: card.tile.emptyText || ""
            color: theme.onSurface
        }
    }
}
