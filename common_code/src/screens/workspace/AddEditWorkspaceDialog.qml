// Adds a workspace, or edits the current one's name and icon.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: dialog
    objectName: "addEditWorkspaceDialog"
    required property QtObject screen
    spacing: 12
    width: 400
    Text {
        objectName: "workspaceDialogTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
        width: parent.width
        wrapMode: Text.Wrap
    }
    Item {
        visible: dialog.screen.view === "running"
        width: parent.width; height: 36
        ProgressBar { objectName: "workspaceDialogProgress"; anchors.centerIn: parent; width: parent.width; indeterminate: true }
    }
    Text { objectName: "workspaceDialogClose"; visible: dialog.screen.view === "finished"; text: "You can close this window."; color: theme.onSurface }
    AppButton {
        objectName: "workspaceDialogDone"
        visible: dialog.screen.view === "finished"
        anchors.right: parent.right
        text: "Done"
        onClicked: dialog.screen.done()
    }
    Column {
        objectName: "workspaceDialogForm"
        visible: dialog.screen.view === "form"
        width: parent.width
        spacing: 8
        Text { text: "Workspace name"; color: theme.onSurface; font.pixelSize: 12 }
        TextField {
            objectName: "workspaceNameField"
            width: parent.width
            text: dialog.screen.name
            color: theme.onSurface
            background: Rectangle { color: theme.textFieldFill; radius: 4 }
            onTextEdited: dialog.screen.setName(text)
            onAccepted: dialog.screen.next()
            onActiveFocusChanged: if (!activeFocus) dialog.screen.nameFocusLost()
            Component.onCompleted: forceActiveFocus()
        }
        Text { objectName: "workspaceNameError"; visible: text !== ""; text: dialog.screen.nameError; color: theme.errorText }
        Row {
            width: parent.width
            spacing: 8
            Column {
                width: parent.width - 48
                spacing: 4
                Text { text: "Image URL"; color: theme.onSurface; font.pixelSize: 12 }
                TextField {
                    objectName: "workspaceIconUrlField"
                    width: parent.width
                    text: dialog.screen.iconUrl
                    color: theme.onSurface
                    background: Rectangle { color: theme.textFieldFill; radius: 4 }
                    onTextEdited: dialog.screen.setIconUrl(text)
                    onAccepted: dialog.screen.next()
                }
                Text { objectName: "workspaceIconUrlError"; visible: text !== ""; text: dialog.screen.iconUrlError; color: theme.errorText }
            }
            WorkspaceIcon {
                objectName: "workspaceDialogPreview"
                anchors.bottom: parent.bottom
                size: 40
                radius: 8
                iconUrl: dialog.screen.iconUrl
                name: dialog.screen.previewName
            }
        }
        Text {
            objectName: "workspaceDialogError"
            visible: text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            text: dialog.screen.errorText
            color: theme.dangerText
        }
        AppButton { objectName: "workspaceDialogNext"; anchors.right: parent.right; text: "Next"; onClicked: dialog.screen.next() }
    }
}
