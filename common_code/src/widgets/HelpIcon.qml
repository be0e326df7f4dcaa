// A circled question mark.
import QtQuick

Rectangle {
    id: icon
    property real size: 16
    property real borderWidth: 1.5
    property color tint: "grey"
    width: size; height: size
    radius: size / 2
    color: "transparent"
    border.width: icon.borderWidth
    border.color: icon.tint
    Text {
        anchors.centerIn: parent
        text: "?"
        color: icon.tint
        font.pixelSize: icon.size * 0.7
        font.weight: Font.Bold
    }
}
