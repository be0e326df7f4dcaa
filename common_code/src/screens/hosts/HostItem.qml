// One workspace computer as a grid tile: its online state, its name and,
// when the caller allows it, a menu with "Detach" and "Delete".
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: tile
    objectName: "hostItem_" + hostId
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

    readonly property string hostId: host && host.id ? host.id : ""
    readonly property bool online: !!(host && host.online === true)
    readonly property bool occupied: !!(host && host.occupied === true)
    readonly property bool showDetach: detachable && !!(host && host.canEdit === true)
    readonly property bool showDelete: deletable && !!(host && host.canDelete === true)
    readonly property bool hovered: hover.hovered

    function tap() { if (tile.host && tile.host.active === true) tile.tapped(tile.host) }

    // The keyboard opens the computer as a click does: Tab stops on the
    // card (its menu button comes next), Enter or Space opens it.
    activeFocusOnTab: true
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) tile.tap() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) tile.tap() }
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) tile.tap() }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }

    Rectangle {
        id: card
        objectName: "hostItemCard_" + tile.hostId
        anchors.fill: parent
        radius: 12
        color: !tile.hoverable && tile.hovered ? Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.06) : "transparent"
        border.color: theme.outline
        opacity: tile.hoverable && tile.hovered ? 0.4 : 1
        Behavior on opacity { NumberAnimation { duration: 150 } }
        Row {
            x: 8; y: 8
            spacing: 2
            HostOnlineIcon {
                online: tile.online
                occupied: tile.occupied
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "hostItemStatus_" + tile.hostId
                anchors.verticalCenter: parent.verticalCenter
                text: !tile.online ? "offline" : tile.occupied ? "occupied" : "online"
                color: !tile.online ? theme.offlineText : tile.occupied ? theme.occupiedText : theme.onlineText
            }
        }
        Text {
            objectName: "hostItemName_" + tile.hostId
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
            text: tile.host && tile.host.name ? tile.host.name : ""
            color: tile.host && tile.host.active === false ? theme.dimmedText : theme.onSurface
            font.pixelSize: 16
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
    }
    Text {
        objectName: "hostItemPlay_" + tile.hostId
        visible: tile.hoverable && tile.hovered
        anchors.centerIn: parent
        text: "\u25B6"
        color: "green"
        font.pixelSize: 40
    }
    MouseArea {
        objectName: "hostItemArea_" + tile.hostId
        anchors.fill: parent
        onClicked: tile.tap()
    }
    AbstractButton {
        id: moreButton
        objectName: "hostItemMenuButton_" + tile.hostId
        visible: tile.showDetach || tile.showDelete
        anchors { top: parent.top; right: parent.right; margins: 2 }
        width: 32; height: 32
        contentItem: Text { text: "\u22EE"; color: theme.icon; font.pixelSize: 20; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
        background: Rectangle { radius: 16; color: moreButton.hovered ? Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.1) : "transparent" }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        onClicked: menu.visible ? menu.close() : menu.open()
        // Enter opens the menu; it never reaches the card (that would open it).
        Keys.onReturnPressed: menu.visible ? menu.close() : menu.open()
        Keys.onEnterPressed: menu.visible ? menu.close() : menu.open()
        Menu {
            id: menu
            objectName: "hostItemMenu_" + tile.hostId
            y: moreButton.height
            background: Rectangle { implicitWidth: 160; color: theme.menuBackground; radius: 8 }
            AppMenuItem {
                objectName: "hostItemDetach_" + tile.hostId
                visible: tile.showDetach
                height: visible ? implicitHeight : 0
                text: "Detach"
                onTriggered: tile.detachRequested(tile.host)
            }
            AppMenuItem {
                objectName: "hostItemDelete_" + tile.hostId
                visible: tile.showDelete
                height: visible ? implicitHeight : 0
                text: "Delete"
                onTriggered: tile.deleteRequested(tile.host)
            }
        }
    }
}
