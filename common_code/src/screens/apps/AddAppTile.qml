// The "Add more..." tile after the apps of a grid.
import QtQuick
import App

Item {
    id: tile
    signal tapped()
    // Reached by Tab and opened with Enter or Space, as the app tiles are.
    activeFocusOnTab: true
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) tile.tapped() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) tile.tapped() }
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) tile.tapped() }
    Rectangle {
        id: square
        objectName: tile.objectName + "_square"
        x: 8; y: 8
        width: Math.max(0, Math.min(tile.width - 16, tile.height - 52))
        height: width
        radius: 12
        color: theme.tileBackground
        SvgIcon { anchors.centerIn: parent; width: parent.width * 0.4; height: width; name: "add"; color: theme.icon }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: tile.tapped() }
    }
    Text {
        anchors { top: square.bottom; topMargin: 8; left: square.left }
        text: "Add more..."
        color: theme.onSurface
    }
}
