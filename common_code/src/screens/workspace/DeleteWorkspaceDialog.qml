// Deletes the current workspace once "DELETE" has been typed.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "deleteWorkspaceDialog"
    required property QtObject screen
    readonly property string phase: screen.phase
    // Enter: "Confirm" while asked, "Close" once over.
    property Item defaultButton: phase === "confirm" ? confirmButton : closeButton
    spacing: 16
    width: 400
    Text { objectName: "deleteWorkspaceTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Text { objectName: "deleteWorkspaceContent"; width: parent.width; wrapMode: Text.Wrap; text: dialog.screen.content; color: theme.onSurface }
    // The field's label stays above it while text is typed, so that what
    // it expects can still be read; a "Confirm" it refused shows it in red.
    Column {
        visible: dialog.phase === "confirm"
        width: parent.width
        spacing: 4
        Text {
            objectName: "deleteWorkspaceFieldLabel"
            visible: field.text.length > 0 || dialog.screen.refused
            text: "Type DELETE"
            font.pixelSize: 12
            color: dialog.screen.refused ? theme.errorText : theme.onSurface
        }
        TextField {
            id: field
            objectName: "deleteWorkspaceField"
            width: parent.width
            placeholderText: "Type DELETE"
            placeholderTextColor: theme.dimmedText
            color: theme.onSurface
            background: Rectangle {
                color: "transparent"
                radius: 4
                border.width: dialog.screen.refused || field.activeFocus ? 2 : 1
                border.color: dialog.screen.refused ? theme.errorText : field.activeFocus ? theme.contrast : theme.outline
            }
            onTextChanged: dialog.screen.setConfirmText(text)
            onAccepted: dialog.screen.confirm()
            Component.onCompleted: forceActiveFocus()
            Connections {
                target: dialog.screen
                function onConfirmRefused() { field.forceActiveFocus() }
            }
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "deleteWorkspaceCancel"; visible: dialog.phase === "confirm"; text: "Cancel"; onClicked: dialog.screen.cancel() }
        AppButton { id: confirmButton; objectName: "deleteWorkspaceConfirm"; visible: dialog.phase === "confirm"; text: "Confirm"; onClicked: dialog.screen.confirm() }
        AppButton {
            id: closeButton
            objectName: "deleteWorkspaceClose"
            visible: dialog.phase === "deleted" || dialog.phase === "notDeleted" || dialog.phase === "failed"
            text: "Close"
            onClicked: dialog.screen.closeDialog()
        }
    }
}
