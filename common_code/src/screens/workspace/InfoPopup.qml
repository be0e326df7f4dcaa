// What a role (or the owner) may do.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: popup
    objectName: "infoPopup"
    required property QtObject screen
    spacing: 12
    width: 360
    Text { objectName: "infoPopupTitle"; text: popup.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Column {
        objectName: "infoPopupLines"
        width: parent.width
        Repeater {
            model: popup.screen.lines
            Text { required property string modelData; width: popup.width; wrapMode: Text.Wrap; text: modelData; color: theme.onSurface }
        }
    }
    AppButton { objectName: "infoPopupGotIt"; anchors.right: parent.right; text: "Got it"; onClicked: popup.screen.gotIt() }
}
