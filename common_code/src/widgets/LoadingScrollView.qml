// The rows of a list with selection mode: the list rules of LoadingListView
// (five placeholders), the header, and while selection mode is on the bulk
// toolbar pinned at the top. Selection and actions: LoadingScrollModel.
// Row delegates get `entry` ({kind, index, item, selected}) and call
// setSelected(entry.index... ) through `view.model.setSelected(rowIndex, on)`.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: view
    // Dragging the list down past its top and letting go (pull to refresh).
    signal pulled()
    required property QtObject model
    property Component itemDelegate
    property Component placeholderDelegate
    property Component headerDelegate
    property Component emptyDelegate
    property Component errorDelegate
    readonly property string phase: model.phase

    Loader {
        objectName: "scrollError"
        anchors.fill: parent
        active: view.phase === "failed"
        sourceComponent: view.errorDelegate
        onLoaded: if (item.hasOwnProperty("errorText")) item.errorText = Qt.binding(function() { return view.model.errorText })
    }
    Loader {
        objectName: "scrollEmpty"
        anchors.fill: parent
        active: view.phase === "empty"
        sourceComponent: view.emptyDelegate
    }
    Flickable {
        id: flick
        boundsBehavior: Flickable.DragAndOvershootBounds
        onDragEnded: if (contentY < -64) view.pulled()
        anchors { fill: parent; leftMargin: 8; rightMargin: 8; bottomMargin: 8 }
        visible: view.phase === "loading" || view.phase === "loaded"
        clip: true
        contentWidth: width
        contentHeight: Math.max(column.height, height + 1)
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: column
            width: flick.width
            Loader {
                id: header
                objectName: "scrollHeader"
                width: parent.width
                active: view.headerDelegate !== null
                sourceComponent: view.headerDelegate
                onLoaded: item.items = Qt.binding(function() { return view.model.headerItems })
            }
            // Room for the toolbar where it sits before it is pinned.
            Item { width: parent.width; height: view.model.selectionMode ? 56 : 0 }
            Repeater {
                model: view.model.tiles
                TileLoader {
                    objectName: "scrollRow_" + index
                    width: column.width
                    property int rowIndex: index
                    entry: modelData
                    sourceComponent: modelData.kind === "placeholder" ? view.placeholderDelegate : view.itemDelegate
                }
            }
        }
        BulkEditToolbar {
            objectName: "bulkToolbar"
            visible: view.model.selectionMode
            model: view.model
            width: flick.width
            // Pinned: scrolls with the header, then stays at the top.
            y: Math.max(flick.contentY, header.height)
            z: 2
        }
    }
}
