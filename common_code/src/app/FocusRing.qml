// The keyboard focus, wherever it is: a ring around the control that Tab
// (or a shortcut) gave the focus, above pages and dialogs alike, in the
// colour that stands out from the theme's surface, and white over the
// black title bar.
import QtQuick

Rectangle {
    id: ring
    objectName: "focusRing"
    // The height of the black title bar at the window's top.
    property real titleBarHeight: 0
    readonly property Item target: Window.activeFocusItem
    // Controls tell keyboard focus from a click's focus; other Tab stops
    // show every focus they take.
    readonly property bool shown: target !== null && target.activeFocusOnTab === true && target.visible
                                  && (target.visualFocus === undefined || target.visualFocus === true)
    property bool overTitleBar: false
    visible: shown
    enabled: false
    z: 1000000
    color: "transparent"
    readonly property color ringColor: overTitleBar ? "white" : theme.contrast
    border.width: 2
    border.color: ringColor
    radius: Math.min(12, height / 2)

    function place() {
        if (!ring.shown || !ring.parent)
            return
        const at = ring.target.mapToItem(ring.parent, 0, 0)
        // Kept inside the window: a control at its edge (the title bar's
        // buttons at the top) keeps all four sides of its ring.
        const left = Math.max(0, at.x - 3), top = Math.max(0, at.y - 3)
        ring.x = left
        ring.y = top
        ring.width = Math.min(ring.parent.width, at.x + ring.target.width + 3) - left
        ring.height = Math.min(ring.parent.height, at.y + ring.target.height + 3) - top
        ring.overTitleBar = ring.target.mapToItem(null, 0, 0).y < ring.titleBarHeight
    }
    onTargetChanged: place()
    onShownChanged: place()
    // The focused control may move (a list scrolls, a dialog opens, the
    // window is resized): follow it frame by frame.
    Connections {
        target: ring.Window.window
        function onAfterAnimating() { ring.place() }
    }
}
