// A question mark that opens, on a click, a tooltip card under it with the
// explanation and, with `helpUrl`, a "Learn more" link; the next tap in the
// window closes it.
import QtQuick
import App
import QtQuick.Controls.Basic
import QtQuick.Templates as T

Item {
    id: button
    property string message
    property string helpUrl
    implicitWidth: 24
    implicitHeight: 24
    ClickTooltipState {
        id: tooltip
        message: button.message
        helpUrl: button.helpUrl
    }
    HelpIcon {
        anchors.centerIn: parent
        size: 16
        tint: Qt.rgba(theme.secondary.r, theme.secondary.g, theme.secondary.b, 0.6)
    }
    MouseArea {
        objectName: button.objectName + "_area"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            const at = button.mapToItem(null, 0, 0)
            card.x = tooltip.cardX(at.x, button.Window.width)
            card.y = at.y + button.height + 8
            tooltip.toggle()
        }
    }
    Popup {
        id: card
        parent: T.Overlay.overlay
        visible: tooltip.open
        width: tooltip.cardWidth
        padding: 12
        modal: true
        dim: false
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        onClosed: tooltip.hide()
        background: Rectangle { color: "white"; radius: 8; border.color: "#22000000" }
        contentItem: Item {
          objectName: "helpTooltip"
          implicitHeight: cardText.implicitHeight
          Text {
            id: cardText
            objectName: "helpTooltipText"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            color: "#242424"
            linkColor: "#242424"
            text: tooltip.cardText
            onLinkActivated: tooltip.learnMore()
            HoverHandler { cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor }
            TapHandler { onTapped: if (parent.linkAt(point.position.x, point.position.y).length === 0) tooltip.hide() }
          }
        }
    }
}
