// A loading row: a rounded bar the height of a row.
import QtQuick

FadingAnimation {
    id: placeholder
    objectName: "listItemPlaceholder"
    property var entry
    property int inset: 8
    implicitHeight: 56
    width: parent ? parent.width : 0
    height: implicitHeight
    Rectangle {
        x: placeholder.inset; y: placeholder.inset / 2
        width: placeholder.width - 2 * placeholder.inset
        height: placeholder.height - placeholder.inset
        radius: 8
        color: theme.tileBackground
    }
}
