// An entry of the themes' popup menus: the menu's text colour, a faint
// highlight under the pointer or the keyboard, and the disabled ink when it
// cannot be chosen. `danger` draws it in the destructive colour.
import QtQuick
import QtQuick.Controls.Basic

MenuItem {
    id: entry
    property bool danger: false
    readonly property color ink: !entry.enabled ? theme.disabledText : entry.danger ? theme.dangerText : theme.menuText
    contentItem: Text {
        objectName: entry.objectName + "_text"
        leftPadding: 4
        text: entry.text
        color: entry.ink
        font.pixelSize: 14
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 140
        implicitHeight: 40
        color: entry.enabled && (entry.highlighted || entry.down)
               ? Qt.rgba(theme.menuText.r, theme.menuText.g, theme.menuText.b, 0.1) : "transparent"
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
