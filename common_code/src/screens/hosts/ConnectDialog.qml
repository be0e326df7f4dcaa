// The connect dialog: the confirmation asked for a link, "Starting
// session..." while the session is created, or the failure with "Ok".
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "connectDialog"
    required property QtObject screen
    // Enter: "Ok" after a failure. The question comes from a link (a web
    // page can open one), so no button answers it by default: Enter presses
    // "Connect" only once the user has moved to it.
    property Item defaultButton: dialog.screen.stage === "failed" ? okButton : null
    spacing: 16
    width: 400
    Text {
        objectName: "connectDialogTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    ProgressBar {
        objectName: "connectDialogProgress"
        visible: dialog.screen.stage === "running"
        indeterminate: true
        width: parent.width
    }
    Text {
        objectName: "connectDialogContent"
        visible: text !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: dialog.screen.content
        color: theme.onSurface
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        visible: dialog.screen.stage !== "running"
        AppTextButton { objectName: "connectDialogCancel"; visible: dialog.screen.stage === "confirm"; text: "Cancel"; onClicked: dialog.screen.cancel() }
        AppTextButton { id: connectButton; objectName: "connectDialogConnect"; visible: dialog.screen.stage === "confirm"; text: "Connect"; onClicked: dialog.screen.connectNow() }
        AppTextButton { id: okButton; objectName: "connectDialogOk"; visible: dialog.screen.stage === "failed"; text: "Ok"; onClicked: dialog.screen.ok() }
    }
}
