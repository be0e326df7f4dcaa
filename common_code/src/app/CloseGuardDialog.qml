// The question while hosting runs and the window closes.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "closeGuardDialog"
    required property QtObject screen
    spacing: 16
    Text {
        objectName: "closeGuardTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "closeGuardContent"
        text: dialog.screen.content
        color: theme.onSurface
    }
    Row {
        spacing: 8
        AppTextButton {
            objectName: "closeGuardCancel"
            text: dialog.screen.cancelLabel
            onClicked: dialog.screen.cancel()
        }
        AppTextButton {
            objectName: "closeGuardStop"
            text: dialog.screen.stopLabel
            onClicked: dialog.screen.stopAndClose()
        }
        AppButton {
            objectName: "closeGuardContinue"
            text: dialog.screen.continueLabel
            onClicked: dialog.screen.closeAndContinue()
        }
    }
}
