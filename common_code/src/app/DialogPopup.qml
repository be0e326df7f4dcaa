// One dialog of the navigator, closed through its own handle.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

Popup {
    id: popup
    required property QtObject handle
    required property QtObject navigator
    parent: T.Overlay.overlay
    // Opened centred; then the dialog keeps its top edge and grows or
    // shrinks below it (moving up only as far as the window needs), so that
    // an error line or a changed list never moves what the user looks at.
    // A resized window centres it again.
    property real pinnedTop: -1
    x: Math.round((parent.width - width) / 2)
    y: pinnedTop < 0 ? Math.round((parent.height - height) / 2)
                     : Math.max(0, Math.min(pinnedTop, parent.height - height))
    onOpened: pinnedTop = Math.round((parent.height - height) / 2)
    Connections {
        target: popup.parent
        function onHeightChanged() { if (popup.pinnedTop >= 0) popup.pinnedTop = Math.round((popup.parent.height - popup.height) / 2) }
    }
    modal: true
    // The dialog takes the keyboard when it opens, so that its keys (Tab,
    // Enter, Escape) act inside it and never on the page beneath.
    focus: true
    padding: 24
    closePolicy: handle && handle.dismissible ? Popup.CloseOnPressOutside : Popup.NoAutoClose
    background: Rectangle { color: theme.surfaceDim; radius: 12; border.width: 1; border.color: theme.outline }
    // What lies beneath a dialog (the page, and a dialog this one stacks
    // on) recedes under black, in both themes; the style's grey lightened
    // the dark pages, and stacked dark dialogs ran into each other.
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }
    Component.onCompleted: open()
    onClosed: {
        if (popup.handle)
            popup.handle.dismiss()
        popup.destroy()
    }
    Connections {
        target: popup.handle
        function onClosed() { popup.close() }
    }
    contentItem: ScreenLoader {
        objectName: "dialog_" + (popup.handle ? popup.handle.name : "")
        spec: popup.handle ? { view: popup.handle.view, screen: popup.handle.screen } : ({})
        // A popup keeps the key presses of its content from the window's
        // root item: Escape and Back (the gamepad's B) that nothing inside
        // took get the shell's back handling here.
        focus: true
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back)
                event.accepted = popup.navigator.back(event.isAutoRepeat)
            else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !event.isAutoRepeat)
                event.accepted = popup.navigator.enter(popup.contentItem.item)
        }
    }
}
