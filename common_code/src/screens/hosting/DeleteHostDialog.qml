// Asks before a computer is deleted.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "deleteHostDialog"
    required property QtObject screen
    spacing: 16
    width: 400
    Text { objectName: "deleteHostTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Text { objectName: "deleteHostContent"; width: 400; wrapMode: Text.Wrap; text: dialog.screen.content; color: theme.onSurface }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "deleteHostCancel"; text: "Cancel"; onClicked: dialog.screen.cancel() }
        AppTextButton { objectName: "deleteHostConfirm"; text: "Delete forever"; onClicked: dialog.screen.deleteForever() }
    }
}
