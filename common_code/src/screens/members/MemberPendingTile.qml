// A pending invitation in a card, with "Get link". `tile` is {title, text,
// linkLabel}.
import QtQuick

Rectangle {
    id: card
    objectName: "memberPendingTile"
    property var tile: ({})
    property bool wide: true
    signal getLink()
    implicitHeight: Math.max(texts.implicitHeight, link.implicitHeight) + 24
    radius: 12
    color: theme.card
    border.width: 1
    border.color: theme.outline
    Column {
        id: texts
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: card.width - link.width - 36
        spacing: 4
        Text { objectName: "memberPendingTitle"; text: card.tile.title || ""; color: theme.onSurface; font.pixelSize: 18; font.weight: Font.DemiBold }
        Text { objectName: "memberPendingText"; width: parent.width; wrapMode: Text.Wrap; text: card.tile.text || ""; color: theme.onSurface }
    }
    ResponsiveIconButton {
        id: link
        objectName: "memberPendingGetLink"
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        showLabel: card.wide
        icon: "copy"
        label: card.tile.linkLabel || ""
        onPressed: card.getLink()
    }
}
