// A computer's "Apps library": its apps, launching on it.
import QtQuick
import QtQuick.Controls.Basic
import App

Item {
    id: library
    objectName: "hostAppLibrary"
    required property QtObject screen
    implicitWidth: 600
    implicitHeight: content.implicitHeight
    readonly property int columns: library.screen.columnsFor(library.width)
    readonly property real tileWidth: Math.min(144, library.width / library.columns)
    Column {
    id: content
    width: library.width
    spacing: 8
    Row {
        spacing: 12
        leftPadding: 16
        Text { objectName: "libraryTitle"; text: library.screen.title; font.pixelSize: 20; font.weight: Font.DemiBold; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
        ResponsiveIconButton { objectName: "libraryAddApp"; visible: library.screen.editable; label: "Add app"; icon: "add"; onPressed: library.screen.addApp() }
    }
    Row {
        visible: library.screen.phase === "loading"
        Repeater {
            model: library.screen.phase === "loading" ? library.columns : 0
            AppItemPlaceholder { width: library.tileWidth; height: library.tileWidth / 0.65 }
        }
    }
    Column {
        visible: library.screen.phase === "failed"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Text { objectName: "libraryError"; text: "Error"; color: theme.onSurface; anchors.horizontalCenter: parent.horizontalCenter }
        AppButton { objectName: "libraryGoBack"; text: "Go back"; onClicked: library.screen.goBack() }
    }
    Grid {
        objectName: "libraryGrid"
        visible: library.screen.phase === "loaded"
        columns: library.columns
        Repeater {
            model: library.screen.apps
            AppItem {
                required property var modelData
                required property int index
                objectName: "libraryApp_" + (modelData.id || "")
                width: library.tileWidth; height: library.tileWidth / 0.65
                app: modelData
                withMenu: library.screen.editable
                withPlayOverlay: true
                onTapped: library.screen.launch(index)
                onRemoveRequested: library.screen.remove(index)
            }
        }
        AddAppTile {
            objectName: "libraryAddTile"
            visible: library.screen.editable
            width: library.tileWidth; height: library.tileWidth / 0.65
            onTapped: library.screen.addApp()
        }
    }
}
}
