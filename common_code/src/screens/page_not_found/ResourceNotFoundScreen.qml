// A page for a resource that no longer exists.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "resourceNotFoundScreen"
    required property QtObject screen
    color: theme.surface
    Column {
        anchors.centerIn: parent
        spacing: 16
        Text { objectName: "resourceNotFoundMessage"; anchors.horizontalCenter: parent.horizontalCenter; horizontalAlignment: Text.AlignHCenter; text: page.screen.message; color: theme.onSurface; font.pixelSize: 24 }
        AppButton { objectName: "resourceNotFoundBack"; anchors.horizontalCenter: parent.horizontalCenter; text: page.screen.buttonLabel; onClicked: page.screen.goBack() }
    }
}
