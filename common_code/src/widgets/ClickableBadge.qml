// A small rounded badge that can be tapped.
import QtQuick

Rectangle {
    id: badge
    property string label
    // A badge without an action takes no press: it reaches the row beneath.
    property bool actionable: true
    signal tapped()
    readonly property string text: label
    implicitWidth: labelText.implicitWidth + 16
    implicitHeight: labelText.implicitHeight + 6
    radius: height / 2
    color: theme.onPrimary
    Text {
        id: labelText
        anchors.centerIn: parent
        text: badge.label
        color: theme.primary
        font.pixelSize: 12
    }
    MouseArea {
        anchors.fill: parent
        enabled: badge.actionable
        cursorShape: Qt.PointingHandCursor
        onClicked: badge.tapped()
    }
}
