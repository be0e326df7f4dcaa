// Asks before an app is deleted.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "deleteAppDialog"
    required property QtObject screen
    spacing: 16
    width: 400
    Text { objectName: "deleteAppTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Text { objectName: "deleteAppContent"; width: 400; wrapMode: Text.Wrap; text: dialog.screen.content; color: theme.onSurface }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "deleteAppCancel"; text: "Cancel"; onClicked: dialog.screen.cancel() }
        AppTextButton { objectName: "deleteAppConfirm"; text: "Delete forever"; onClicked: dialog.screen.deleteForever() }
    }
}
