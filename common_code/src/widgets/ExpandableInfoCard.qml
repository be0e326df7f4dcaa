// The narrow form of InfoListTile: a card cut after 2 lines that a tap
// opens to 10, and the optional button below it.
import QtQuick
import App

Column {
    id: card
    property string text
    property int duration: 300
    property bool showButton: false
    property string buttonIcon
    property string buttonLabel
    signal buttonPressed()
    spacing: 8
    ExpandableState { id: expandable }
    Rectangle {
        objectName: "expandableCard"
        width: card.width
        height: label.height + 24
        radius: 8
        color: theme.card
        border.width: 1
        border.color: theme.outline
        clip: true
        Behavior on height { NumberAnimation { duration: card.duration; easing.type: Easing.InOutQuad } }
        Text {
            id: label
            objectName: "expandableCardText"
            x: 12; y: 12
            width: parent.width - 24
            text: card.text
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: expandable.maxLines
            color: theme.onSurface
        }
        MouseArea {
            anchors.fill: parent
            onClicked: expandable.toggle()
        }
    }
    ResponsiveIconButton {
        objectName: "expandableCardButton"
        visible: card.showButton
        showLabel: true
        icon: card.buttonIcon
        label: card.buttonLabel
        onPressed: card.buttonPressed()
    }
}
