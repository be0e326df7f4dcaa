// A flat text button.
import QtQuick
import QtQuick.Controls.Basic

Button {
    id: button
    flat: true
    contentItem: Text {
        text: button.text
        color: button.enabled ? theme.primary : theme.disabledText
        font.pixelSize: 14
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: 20
        color: button.activeFocus ? Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.19) : "transparent"
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
