// A list as rows: the rules of LoadingGridView (decided by the model), with
// the header above the first row and a divider between loaded rows.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: view
    // Dragging the list down past its top and letting go (pull to refresh).
    signal pulled()
    required property QtObject model
    property Component itemDelegate
    property Component placeholderDelegate
    property Component trailingDelegate
    property Component headerDelegate
    property Component emptyDelegate
    property Component errorDelegate
    property real padding: 0
    // False: the list sits in a page that scrolls.
    property bool scrollable: true
    readonly property real contentHeight: rows.height
    readonly property string phase: model.phase

    implicitHeight: view.phase === "loading" || view.phase === "loaded" ? rows.height + 2 * padding : 200

    Loader {
        objectName: "listError"
        anchors.fill: parent
        active: view.phase === "failed"
        sourceComponent: view.errorDelegate
        onLoaded: if (item.hasOwnProperty("errorText")) item.errorText = Qt.binding(function() { return view.model.errorText })
    }
    Loader {
        objectName: "listEmpty"
        anchors.fill: parent
        active: view.phase === "empty"
        sourceComponent: view.emptyDelegate
    }
    Flickable {
        id: flick
        boundsBehavior: Flickable.DragAndOvershootBounds
        onDragEnded: if (contentY < -64) view.pulled()
        anchors.fill: parent
        anchors.margins: view.padding
        visible: view.phase === "loading" || view.phase === "loaded"
        interactive: view.scrollable
        clip: true
        contentWidth: width
        contentHeight: Math.max(rows.height, height + 1)
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: rows
            width: flick.width
            Loader {
                objectName: "listHeader"
                width: parent.width
                active: view.headerDelegate !== null
                sourceComponent: view.headerDelegate
                onLoaded: item.items = Qt.binding(function() { return view.model.headerItems })
            }
            Repeater {
                model: view.model.tiles
                Column {
                    width: rows.width
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: theme.outline
                        visible: index > 0 && modelData.kind !== "placeholder"
                    }
                    TileLoader {
                        objectName: "row_" + index
                        width: parent.width
                        entry: modelData
                        sourceComponent: modelData.kind === "placeholder" ? view.placeholderDelegate
                                       : modelData.kind === "item" ? view.itemDelegate
                                       : view.trailingDelegate
                    }
                }
            }
        }
    }
}
