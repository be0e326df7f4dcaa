// A small person symbol (head and shoulders), or a computer symbol with
// `computer` set, drawn in one colour.
import QtQuick

Item {
    id: icon
    property color color: theme.icon
    property bool computer: false
    implicitWidth: 20
    implicitHeight: 20
    Rectangle {
        visible: !icon.computer
        x: 6; y: 1; width: 8; height: 8; radius: 4
        color: icon.color
    }
    Rectangle {
        visible: !icon.computer
        x: 2; y: 11; width: 16; height: 8; radius: 4
        color: icon.color
    }
    Rectangle {
        visible: icon.computer
        x: 1; y: 2; width: 18; height: 12; radius: 2
        color: "transparent"
        border.width: 2
        border.color: icon.color
    }
    Rectangle {
        visible: icon.computer
        x: 6; y: 16; width: 8; height: 2
        color: icon.color
    }
}
