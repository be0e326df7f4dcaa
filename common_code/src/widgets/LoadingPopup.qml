// A dialog's content while it waits: a spinner in a box 400 px wide.
import QtQuick
import QtQuick.Controls.Basic

Item {
    objectName: "loadingPopup"
    width: 400
    implicitHeight: spinner.implicitHeight + 32
    BusyIndicator {
        id: spinner
        anchors.centerIn: parent
        running: parent.visible
    }
}
