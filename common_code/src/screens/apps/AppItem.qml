// One app as a grid tile: its icon and name; optionally the "Remove" menu,
// the play overlay (launching), or the suggested look (faint name, add
// badge). The caller decides what a tap and "Remove" do.
import QtQuick
import QtQuick.Controls.Basic
import App

// A plain item, not a focus scope: Tab stops on the tile, then on its menu
// button, and Shift+Tab back the same way.
Item {
    id: tile
    property var app: ({})
    property bool withMenu: false
    property bool withPlayOverlay: false
    property bool suggested: false
    signal tapped(var app)
    signal removeRequested(var app)
    property bool hovered: false
    readonly property bool focused: tile.activeFocus
    readonly property string appName: tile.app && tile.app.name ? tile.app.name : ""
    activeFocusOnTab: true
    Keys.onReturnPressed: tile.tapped(tile.app)
    Keys.onEnterPressed: tile.tapped(tile.app)
    Keys.onSpacePressed: tile.tapped(tile.app)

    // Gaining focus with the top edge above the visible part of the
    // scrolling list: the list scrolls until that edge is at its top.
    onActiveFocusChanged: if (activeFocus) tile.scrollIntoView()
    function scrollIntoView() {
        let flick = tile.parent
        while (flick && (flick.contentY === undefined || flick.contentItem === undefined)) flick = flick.parent
        if (!flick) return
        const top = tile.mapToItem(flick.contentItem, 0, 0).y
        if (top >= flick.contentY) return
        scrollAnimation.target = flick
        scrollAnimation.to = top
        scrollAnimation.restart()
    }
    NumberAnimation {
        id: scrollAnimation
        property: "contentY"
        duration: 200
        easing.type: Easing.InOutQuad
    }

    MouseArea {
        objectName: tile.objectName + "_area"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: tile.hovered = true
        onExited: tile.hovered = false
        onClicked: tile.tapped(tile.app)
    }
    Item {
        id: body
        anchors.fill: parent
        anchors.margins: tile.focused ? 0 : 8
        Behavior on anchors.margins { NumberAnimation { duration: 150 } }
        Item {
            id: iconBox
            width: body.width
            height: Math.max(0, Math.min(body.width, body.height - 44))
            AppIcon {
                objectName: tile.objectName + "_icon"
                anchors.fill: parent
                iconUrl: tile.app && tile.app.iconUrl ? tile.app.iconUrl : ""
                name: tile.appName
                showAddOverlay: tile.suggested && !tile.withPlayOverlay
                opacity: tile.withPlayOverlay && (tile.hovered || tile.focused) ? 0.2 : 1
                Behavior on opacity { NumberAnimation { duration: 120 } }
            }
            Rectangle {
                objectName: tile.objectName + "_play"
                visible: tile.withPlayOverlay && (tile.hovered || tile.focused)
                anchors.centerIn: parent
                width: 42; height: 42; radius: 21
                color: "#2e7d32"
                Text { anchors.centerIn: parent; text: "\u25B6"; color: "white"; font.pixelSize: 18 }
            }
            AppIconButton {
                objectName: tile.objectName + "_menu"
                visible: tile.withMenu
                anchors { top: parent.top; right: parent.right; margins: 4 }
                width: 28; height: 28
                iconSize: 16
                symbol: "edit"
                background: Rectangle { radius: 14; color: Qt.rgba(0, 0, 0, 0.35) }
                contentItem: Text { text: "\u22EE"; color: "white"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; font.pixelSize: 16 }
                onClicked: menu.opened ? menu.close() : menu.open()
                // Enter on the focused menu button opens the menu; it never
                // reaches the tile (that would launch the app).
                Keys.onReturnPressed: menu.opened ? menu.close() : menu.open()
                Keys.onEnterPressed: menu.opened ? menu.close() : menu.open()
                Menu {
                    id: menu
                    width: 140
                    background: Rectangle { implicitWidth: 140; color: theme.surface; radius: 4; border.color: theme.outline }
                    MenuItem {
                        id: removeEntry
                        objectName: tile.objectName + "_remove"
                        height: 48
                        text: "Remove"
                        // The theme's colours, not the style's light palette.
                        contentItem: Text {
                            objectName: tile.objectName + "_removeText"
                            text: removeEntry.text
                            color: theme.onSurface
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            color: removeEntry.highlighted || removeEntry.down
                                   ? Qt.rgba(theme.onSurface.r, theme.onSurface.g, theme.onSurface.b, 0.1) : "transparent"
                        }
                        onTriggered: tile.removeRequested(tile.app)
                    }
                }
            }
        }
        Text {
            objectName: tile.objectName + "_name"
            anchors { top: iconBox.bottom; topMargin: 8; left: parent.left; right: parent.right }
            text: tile.appName
            horizontalAlignment: Text.AlignLeft
            // Lines break between words only ("ImageMagic k" broke inside
            // one); a word wider than the tile is cut at its edge.
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            clip: true
            // The suggested look's faint name, in a grey that still reads.
            color: tile.suggested ? theme.dimmedText : theme.onSurface
        }
    }
}
