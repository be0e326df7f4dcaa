// A computer's state: a 10 px dot on a black 14 px one.
import QtQuick
import App

Rectangle {
    id: icon
    property bool online: false
    property bool occupied: false
    width: 14; height: 14
    radius: 7
    color: "black"
    Rectangle {
        objectName: "hostOnlineDot"
        anchors.centerIn: parent
        width: 10; height: 10
        radius: 5
        color: WidgetRules.hostOnlineColor(icon.online, icon.occupied, theme.offlineDot)
    }
}
