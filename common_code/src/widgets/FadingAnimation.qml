// Pulses its content between 40 % and full opacity, `duration` each way.
import QtQuick

Item {
    id: fading
    property int duration: 800
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        SequentialAnimation on opacity {
            running: fading.visible
            loops: Animation.Infinite
            NumberAnimation { from: 0.4; to: 1.0; duration: fading.duration; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 1.0; to: 0.4; duration: fading.duration; easing.type: Easing.InOutQuad }
        }
    }
}
