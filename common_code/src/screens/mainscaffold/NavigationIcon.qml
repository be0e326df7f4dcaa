// One tab entry: its icon in a 40 x 40 box and its label below.
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: entry
    property string label
    property string glyphName
    property bool selected
    signal selectedTapped()
    width: 56
    height: 56
    focusPolicy: Qt.StrongFocus
    onClicked: entry.selectedTapped()
    contentItem: Column {
        spacing: 0
        Item {
            width: 40; height: 40
            anchors.horizontalCenter: parent.horizontalCenter
            Text {
                anchors.centerIn: parent
                text: entry.glyphName === "apps" ? "\u25A6" : entry.glyphName === "computer" ? "\u25AD" : "\u2699"
                color: entry.selected ? theme.primary : theme.dimmedText
                font.pixelSize: entry.selected ? 33 : 30
            }
        }
        Text {
            objectName: "label"
            anchors.horizontalCenter: parent.horizontalCenter
            text: entry.label
            color: entry.selected ? theme.primary : theme.dimmedText
            font.pixelSize: 9
        }
    }
    background: Rectangle {
        radius: 8
        color: entry.activeFocus ? Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 48 / 255) : "transparent"
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
