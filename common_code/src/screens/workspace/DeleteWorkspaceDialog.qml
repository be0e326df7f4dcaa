// Deletes the current workspace once "DELETE" has been typed.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "deleteWorkspaceDialog"
    required property QtObject screen
    readonly property string phase: screen.phase
    spacing: 16
    width: 400
    Text { objectName: "deleteWorkspaceTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Text { objectName: "deleteWorkspaceContent"; width: parent.width; wrapMode: Text.Wrap; text: dialog.screen.content; color: theme.onSurface }
    TextField {
        objectName: "deleteWorkspaceField"
        visible: dialog.phase === "confirm"
        width: parent.width
        placeholderText: "Type DELETE"
        color: theme.onSurface
        background: Rectangle { color: "transparent"; radius: 4; border.width: 1; border.color: theme.outline }
        onTextChanged: dialog.screen.setConfirmText(text)
        Component.onCompleted: forceActiveFocus()
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "deleteWorkspaceCancel"; visible: dialog.phase === "confirm"; text: "Cancel"; onClicked: dialog.screen.cancel() }
        AppButton { objectName: "deleteWorkspaceConfirm"; visible: dialog.phase === "confirm"; text: "Confirm"; onClicked: dialog.screen.confirm() }
        AppButton {
            objectName: "deleteWorkspaceClose"
            visible: dialog.phase === "deleted" || dialog.phase === "notDeleted" || dialog.phase === "failed"
            text: "Close"
            onClicked: dialog.screen.closeDialog()
        }
    }
}
