// An information row in an outlined box, with an optional button at its end.
import QtQuick

Rectangle {
    id: tile
    property string text
    property bool showButton: false
    property string buttonIcon
    property string buttonLabel
    signal buttonPressed()
    implicitHeight: Math.max(label.implicitHeight, button.visible ? button.implicitHeight : 0) + 24
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: theme.outline
    Row {
        anchors { fill: parent; margins: 12 }
        spacing: 8
        Text {
            id: label
            objectName: "infoListTileText"
            width: parent.width - (button.visible ? button.width + 8 : 0)
            anchors.verticalCenter: parent.verticalCenter
            text: tile.text
            wrapMode: Text.Wrap
            color: theme.onSurface
        }
        ResponsiveIconButton {
            id: button
            objectName: "infoListTileButton"
            visible: tile.showButton
            anchors.verticalCenter: parent.verticalCenter
            showLabel: true
            icon: tile.buttonIcon
            label: tile.buttonLabel
            onPressed: tile.buttonPressed()
        }
    }
}
