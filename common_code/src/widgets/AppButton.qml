// The raised button of the themes: inverted colours while focused.
import QtQuick
import QtQuick.Controls.Basic

Button {
    id: button
    property color fill: button.activeFocus ? theme.buttonBackgroundFocused : theme.buttonBackground
    property color ink: !button.enabled ? theme.disabledText
                        : button.activeFocus ? theme.buttonTextFocused : theme.onSurface
    focusPolicy: Qt.StrongFocus
    contentItem: Text {
        text: button.text
        color: button.ink
        font.pixelSize: 14
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 96
        implicitHeight: 40
        radius: 20
        color: button.fill
        opacity: button.enabled ? 1 : 0.5
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
