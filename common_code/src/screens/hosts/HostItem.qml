// One workspace computer as a grid tile.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: tile
    // The computer's record (id, name, active, online, occupied, canEdit, canDelete, ...).
    required property var host
    // The launch variant: fades and shows a play mark under the pointer.
    property bool hoverable: false
    // Whether the caller offers "Detach" / "Delete" (shown only with the computer's right).
    property bool detachable: false
    property bool deletable: false
    signal tapped(var host)
    signal detachRequested(var host)
    signal deleteRequested(var host)

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.color: theme.outline
        Text { anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: 8; text: tile.host ? (tile.host.name || "") : ""; color: theme.onSurface }
    }
    MouseArea { anchors.fill: parent; onClicked: if (tile.host && tile.host.active === true) tile.tapped(tile.host) }
}
