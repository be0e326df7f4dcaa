// LoadingListView with the tag chips (scrolled by hand, no arrows).
import QtQuick

LoadingListView {
    id: view
    required property QtObject filter
    property Component filteredHeaderDelegate: defaultHeader
    headerDelegate: filteredHeaderDelegate
    readonly property Component filterRow: Component { TagFilterRow { filter: view.filter; arrows: false } }
    Component {
        id: defaultHeader
        Loader {
            property var items
            width: parent ? parent.width : 0
            sourceComponent: view.filterRow
        }
    }
}
