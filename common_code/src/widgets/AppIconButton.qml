// A plain icon button with one of the module's symbols.
import QtQuick
import App
import QtQuick.Controls.Basic

AbstractButton {
    id: button
    property string symbol
    property int iconSize: 24
    implicitWidth: 40
    implicitHeight: 40
    focusPolicy: Qt.StrongFocus
    background: Rectangle {
        radius: width / 2
        color: button.activeFocus || button.hovered ? Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.1) : "transparent"
    }
    contentItem: Item {
        SvgIcon {
            anchors.centerIn: parent
            width: button.iconSize; height: button.iconSize
            name: button.symbol
            color: button.enabled ? theme.icon : theme.disabledText
        }
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
