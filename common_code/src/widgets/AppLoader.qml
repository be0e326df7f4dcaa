// A circular progress indicator centred in the space it is given.
import QtQuick
import QtQuick.Controls.Basic

Item {
    objectName: "appLoader"
    BusyIndicator {
        anchors.centerIn: parent
        running: parent.visible
    }
}
