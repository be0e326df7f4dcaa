// A page that is not built yet: its name on the theme's surface.
import QtQuick

Rectangle {
    required property QtObject screen
    color: theme.surface
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    Text {
        id: label
        objectName: "placeholderName"
        anchors.centerIn: parent
        text: parent.screen ? parent.screen.name : ""
        color: theme.onSurface
        font.pixelSize: 14
        elide: Text.ElideRight
        width: Math.min(implicitWidth, parent.width)
    }
}
