// A list as tiles: placeholders while it loads, the caller's error view
// when it failed, the caller's empty view when it is empty, else the
// header and the grid (items, extra items, trailing tile), scrolling
// together. What shows is decided by the model (LoadingListModel).
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: view
    // Dragging the list down past its top and letting go (pull to refresh).
    signal pulled()
    required property QtObject model
    property Component itemDelegate
    property Component extraDelegate
    property Component placeholderDelegate
    property Component trailingDelegate
    // Given `items` (the loaded list before filtering, or null).
    property Component headerDelegate
    property Component emptyDelegate
    // Given `errorText`.
    property Component errorDelegate
    // The tile layout: largest tile width, spacing, width-to-height ratio.
    property real maxTileWidth: 200
    property real mainSpacing: 8
    property real crossSpacing: 8
    property real tileAspect: 1
    property real padding: 0
    property real gridPadding: 8

    readonly property string phase: model.phase

    Loader {
        objectName: "gridError"
        anchors.fill: parent
        active: view.phase === "failed"
        sourceComponent: view.errorDelegate
        onLoaded: if (item.hasOwnProperty("errorText")) item.errorText = Qt.binding(function() { return view.model.errorText })
    }
    Loader {
        objectName: "gridEmpty"
        anchors.fill: parent
        active: view.phase === "empty"
        sourceComponent: view.emptyDelegate
    }
    Flickable {
        id: flick
        onDragEnded: if (contentY < -64) view.pulled()
        anchors.fill: parent
        anchors.margins: view.padding
        visible: view.phase === "loading" || view.phase === "loaded"
        clip: true
        contentWidth: width
        contentHeight: Math.max(content.height, height + 1)
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: content
            width: flick.width
            Loader {
                objectName: "gridHeader"
                width: parent.width
                active: view.headerDelegate !== null
                sourceComponent: view.headerDelegate
                onLoaded: item.items = Qt.binding(function() { return view.model.headerItems })
            }
            Item {
                width: parent.width
                height: grid.height + 2 * view.gridPadding
                readonly property real usable: width - 2 * view.gridPadding
                readonly property real tileWidth: view.model.tileWidthFor(usable, view.maxTileWidth, view.crossSpacing)
                Grid {
                    id: grid
                    objectName: "grid"
                    x: view.gridPadding; y: view.gridPadding
                    columns: view.model.columnsFor(parent.usable, view.maxTileWidth, view.crossSpacing)
                    columnSpacing: view.crossSpacing
                    rowSpacing: view.mainSpacing
                    Repeater {
                        model: view.model.tiles
                        TileLoader {
                            objectName: "tile_" + index
                            width: parent.parent.tileWidth
                            height: width / view.tileAspect
                            entry: modelData
                            sourceComponent: modelData.kind === "placeholder" ? view.placeholderDelegate
                                           : modelData.kind === "item" ? view.itemDelegate
                                           : modelData.kind === "extra" ? view.extraDelegate
                                           : view.trailingDelegate
                        }
                    }
                }
            }
        }
    }
}
