// A loading computer tile: a card of the tile's shape.
import QtQuick

FadingAnimation {
    objectName: "hostItemPlaceholder"
    property var entry
    Rectangle {
        width: parent.width
        height: parent.height
        radius: 12
        color: theme.tileBackground
    }
}
