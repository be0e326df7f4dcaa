// The toolbar of selection mode: check box and "Check all"; while anything
// is selected "Edit all" (optional) and the remove button; "Cancel" last.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: bar
    required property QtObject model
    height: 56
    color: theme.surface
    Row {
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        spacing: 4
        CheckBox {
            objectName: "bulkCheckAll"
            anchors.verticalCenter: parent.verticalCenter
            checked: bar.model.allSelected
            onToggled: { bar.model.checkAll(); checked = Qt.binding(function() { return bar.model.allSelected }) }
        }
        Text {
            objectName: "bulkCheckAllLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.model.checkAllLabel
            color: theme.onSurface
        }
        Item {
            width: Math.max(0, bar.width - x - actions.width - 8)
            height: 1
        }
        Row {
            id: actions
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            ResponsiveIconButton {
                objectName: "bulkEditAll"
                visible: bar.model.anySelected && bar.model.showEditAll
                showLabel: bar.model.showLabels
                label: bar.model.editAllLabel
                icon: "edit"
                hasAction: bar.model.editAllEnabled
                onPressed: bar.model.editAll()
            }
            ResponsiveIconButton {
                objectName: "bulkRemove"
                visible: bar.model.anySelected
                showLabel: bar.model.showLabels
                label: bar.model.removeLabel
                icon: "delete"
                onPressed: bar.model.removeSelected()
            }
            AppTextButton {
                objectName: "bulkCancel"
                visible: bar.model.showLabels
                text: bar.model.cancelLabel
                onClicked: bar.model.cancel()
            }
            AppIconButton {
                objectName: "bulkCancelIcon"
                visible: !bar.model.showLabels
                symbol: "cancel"
                onClicked: bar.model.cancel()
            }
        }
    }
}
