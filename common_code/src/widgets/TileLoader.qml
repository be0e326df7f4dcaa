// One tile or row of the list views: the caller's component for its kind,
// given the tile's entry ({kind, index, item, selected}).
import QtQuick

Loader {
    id: loader
    property var entry
    onLoaded: loader.item.entry = Qt.binding(function() { return loader.entry })
}
