// The system's file dialog for the local app picker: one desktop entry or
// executable; reports to the C++ relay.
import QtQuick
import QtQuick.Dialogs

FileDialog {
    id: dialog
    required property QtObject relay
    title: "Choose an application"
    fileMode: FileDialog.OpenFile
    nameFilters: ["Applications (*.desktop)", "Executables (*)"]
    currentFolder: "file:///usr/share/applications"
    onAccepted: dialog.relay.picked(dialog.selectedFile.toString())
    onRejected: dialog.relay.cancelled()
    Component.onCompleted: open()
}
