// The package is in the download folder: "Update now" hands it to the
// installer.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "updateCompleteDialog"
    required property QtObject screen
    spacing: 16
    width: 400
    Text {
        objectName: "updateCompleteTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "updateCompleteText"
        text: dialog.screen.text
        color: theme.onSurface
    }
    AppButton {
        objectName: "updateInstallButton"
        anchors.right: parent.right
        text: dialog.screen.updateNowLabel
        onClicked: dialog.screen.install()
    }
}
