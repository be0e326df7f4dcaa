// A question mark that opens, on a click, a tooltip card under it with the
// explanation and, with `helpUrl`, a "Learn more" link. The card is not
// modal: it follows its button, the next tap anywhere in the window closes
// it (that tap acts on nothing else), and the wheel and hovering still
// reach the window below. Escape closes it first, before any dialog.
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
        button: button
        linkText: cardText
        onChanged: if (open) button.place()
    }
    // The card's place, from the button's place in the window.
    function place() {
        if (!button.Window.window)
            return
        const at = button.mapToItem(null, 0, 0)
        card.x = tooltip.cardX(at.x, button.Window.width)
        card.y = at.y + button.height + 8
    }
    // Measured again every frame while open: the button may move (a
    // scroll, a resize, a dialog that opens or grows).
    Connections {
        target: card.visible ? button.Window.window : null
        function onAfterAnimating() { button.place() }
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
        onClicked: tooltip.toggle()
    }
    Popup {
        id: card
        parent: T.Overlay.overlay
        // Not drawn while the button is hidden.
        visible: tooltip.open && button.visible
        width: tooltip.cardWidth
        padding: 12
        modal: false
        dim: false
        focus: true
        // The taps are the tooltip state's, Escape the card's.
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: "white"; radius: 8; border.color: "#22000000" }
        contentItem: Item {
          objectName: "helpTooltip"
          focus: true
          implicitHeight: cardText.implicitHeight
          Keys.onPressed: (event) => {
              if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
                  tooltip.hide()
                  event.accepted = true
              }
          }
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
          }
        }
    }
}
