// Shown while something the page needs is loading.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    objectName: "loadingView"
    color: theme.surface
    BusyIndicator {
        anchors.centerIn: parent
        running: parent.visible
    }
}
