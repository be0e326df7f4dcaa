// LoadingGridView with the tag chips: the caller's header gets the loaded
// list (`items`) and the filter row (`filterRow`) to place.
import QtQuick

LoadingGridView {
    id: view
    required property QtObject filter
    // Given `items` and `filterRow` (a Component of the row).
    property Component filteredHeaderDelegate: defaultHeader
    headerDelegate: filteredHeaderDelegate
    readonly property Component filterRow: Component { TagFilterRow { filter: view.filter; arrows: true } }
    Component {
        id: defaultHeader
        Loader {
            property var items
            width: parent ? parent.width : 0
            sourceComponent: view.filterRow
        }
    }
}
