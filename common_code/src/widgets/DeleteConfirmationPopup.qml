// Confirms a destructive operation, runs it, and shows its outcome.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "deleteConfirmationPopup"
    required property QtObject screen
    readonly property string phase: screen.phase
    width: 360
    spacing: 16
    Text {
        objectName: "confirmTitle"
        width: parent.width
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "confirmContent"
        visible: dialog.phase !== "running"
        width: parent.width
        text: dialog.screen.content
        color: theme.onSurface
        wrapMode: Text.Wrap
        horizontalAlignment: dialog.phase === "failed" ? Text.AlignHCenter : Text.AlignLeft
    }
    Item {
        visible: dialog.phase === "running"
        width: parent.width
        height: 36
        ProgressBar {
            objectName: "confirmProgress"
            anchors.centerIn: parent
            width: parent.width
            indeterminate: true
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "confirmCancel"
            visible: dialog.phase === "confirm"
            text: dialog.screen.cancelLabel
            onClicked: dialog.screen.cancel()
        }
        AppButton {
            objectName: "confirmYes"
            visible: dialog.phase === "confirm"
            text: dialog.screen.yesLabel
            onClicked: dialog.screen.yes()
        }
        AppButton {
            objectName: "confirmDone"
            visible: dialog.phase === "succeeded"
            text: dialog.screen.doneLabel
            onClicked: dialog.screen.done()
        }
        AppButton {
            objectName: "confirmTryAgain"
            visible: dialog.phase === "failed"
            text: dialog.screen.tryAgainLabel
            onClicked: dialog.screen.tryAgain()
        }
    }
}
