// The workspace picture: a few screens around a shared hub.
import QtQuick

Item {
    id: art
    implicitWidth: 250
    implicitHeight: width * 0.6
    Rectangle {
        anchors.centerIn: parent
        width: art.width * 0.5; height: art.height * 0.55
        radius: 10
        color: theme.primary
        opacity: 0.85
        Rectangle { anchors.centerIn: parent; width: parent.width * 0.8; height: parent.height * 0.7; radius: 6; color: theme.surface; opacity: 0.9 }
    }
    Repeater {
        model: [[0.02, 0.1], [0.78, 0.1], [0.02, 0.62], [0.78, 0.62]]
        Rectangle {
            required property var modelData
            x: art.width * modelData[0]; y: art.height * modelData[1]
            width: art.width * 0.2; height: art.height * 0.28
            radius: 6
            color: theme.iconBackground
            border.width: 2
            border.color: theme.primary
        }
    }
}
