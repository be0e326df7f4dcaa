// A small white icon button of the title bar.
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: button
    property string glyph
    width: 40
    height: 56
    hoverEnabled: true
    contentItem: Text {
        text: button.glyph
        color: "white"
        font.pixelSize: 15
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Item {}
}
