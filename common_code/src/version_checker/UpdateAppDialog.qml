// The update offer: "Later" (or "Close app" when the update is forced) and
// "Update now".
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "updateAppDialog"
    required property QtObject screen
    spacing: 16
    width: 400
    Text {
        objectName: "updateAppTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "updateAppText"
        width: parent.width
        wrapMode: Text.WordWrap
        text: dialog.screen.text
        color: theme.onSurface
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppButton {
            objectName: "updateLaterButton"
            visible: dialog.screen.laterVisible
            text: dialog.screen.laterLabel
            onClicked: dialog.screen.later()
        }
        AppButton {
            objectName: "updateCloseAppButton"
            visible: dialog.screen.closeAppVisible
            text: dialog.screen.closeAppLabel
            onClicked: dialog.screen.closeApp()
        }
        AppButton {
            objectName: "updateNowButton"
            text: dialog.screen.updateNowLabel
            onClicked: dialog.screen.updateNow()
        }
    }
}
