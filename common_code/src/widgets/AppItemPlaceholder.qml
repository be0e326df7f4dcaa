// A loading app tile: a square for the icon above a bar for the name.
import QtQuick

FadingAnimation {
    id: placeholder
    objectName: "appItemPlaceholder"
    property var entry
    Rectangle {
        id: block
        width: Math.min(placeholder.width, placeholder.height - 28)
        height: width
        anchors.horizontalCenter: parent.horizontalCenter
        radius: 12
        color: theme.tileBackground
    }
    Rectangle {
        anchors { top: block.bottom; topMargin: 8; horizontalCenter: parent.horizontalCenter }
        width: block.width * 0.8
        height: 14
        radius: 7
        color: theme.tileBackground
    }
}
