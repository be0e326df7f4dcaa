// A filter chip: its text and, while selected, a check mark.
import QtQuick
import App
import QtQuick.Controls.Basic

AbstractButton {
    id: chip
    property bool selected: false
    implicitHeight: 32
    implicitWidth: label.implicitWidth + (chip.selected ? 44 : 24)
    focusPolicy: Qt.StrongFocus
    background: Rectangle {
        radius: 8
        color: chip.selected ? theme.surfaceContainer : theme.surface
        border.width: 1
        border.color: theme.outline
    }
    contentItem: Row {
        spacing: 4
        leftPadding: 10
        SvgIcon {
            visible: chip.selected
            name: "check"
            color: theme.onSurface
            width: 16; height: 16
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            text: chip.text
            color: theme.onSurface
            font.pixelSize: 13
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
