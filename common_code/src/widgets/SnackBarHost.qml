// The snack bar at the bottom of the window.
import QtQuick
import Velmora.Messages

Rectangle {
    id: bar
    objectName: "snackBar"
    visible: Snacks.shown
    color: theme.onSurface
    radius: 4
    width: Math.min(parent ? parent.width - 48 : 400, snackText.implicitWidth + 32)
    height: 48
    anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 56 }
    Text {
        id: snackText
        objectName: "snackBarText"
        anchors.centerIn: parent
        text: Snacks.text
        color: theme.surface
    }
}
