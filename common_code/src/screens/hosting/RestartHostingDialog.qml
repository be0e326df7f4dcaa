// The start-up question.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "restartHostingDialog"
    required property QtObject screen
    spacing: 16
    width: 400
    Text { objectName: "restartHostingTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Text { objectName: "restartHostingContent"; width: 400; wrapMode: Text.Wrap; text: dialog.screen.content; color: theme.onSurface }
    Text { objectName: "restartHostingNote"; visible: text !== ""; width: 400; wrapMode: Text.Wrap; text: dialog.screen.note; color: theme.warningText }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "restartHostingNo"; text: "No, just now"; onClicked: dialog.screen.answer(false) }
        AppTextButton { objectName: "restartHostingYes"; text: "Yes"; onClicked: dialog.screen.answer(true) }
    }
}
