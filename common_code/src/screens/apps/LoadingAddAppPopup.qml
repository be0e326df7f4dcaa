// The add-app dialog of one computer while its apps load, or their error.
import QtQuick
import App

Column {
    id: holder
    objectName: "loadingAddAppPopup"
    required property QtObject screen
    Loader {
        active: holder.screen.phase !== "failed" && holder.screen.popup !== null
        sourceComponent: Component { AddAppPopup { screen: holder.screen.popup } }
    }
    Loader {
        active: holder.screen.phase === "failed"
        sourceComponent: Component { ErrorView { width: 400; model: holder.screen.errorModel } }
    }
}
