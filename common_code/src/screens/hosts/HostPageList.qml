// The computer page's content: exactly two rows that scroll together, the
// header and the app library; always scrollable so that pulling works.
import QtQuick
import QtQuick.Controls.Basic

Flickable {
    id: list
    objectName: "hostPageList"
    required property QtObject screen
    signal pulled()
    contentWidth: width
    contentHeight: Math.max(rows.height, height + 1)
    boundsBehavior: Flickable.DragAndOvershootBounds
    clip: true
    onDragEnded: if (contentY < -64) list.pulled()
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    Column {
        id: rows
        width: list.width
        HostHeader { width: parent.width; screen: list.screen.header }
        ScreenLoader {
            objectName: "hostAppLibrary"
            width: parent.width
            height: item ? item.implicitHeight : 0
            spec: list.screen.library
        }
    }
}
