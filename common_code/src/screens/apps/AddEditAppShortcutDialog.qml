// Adds an app or edits one: name, command, icon address, tags.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: dialog
    objectName: "addEditAppDialog"
    required property QtObject screen
    // Enter: "Add" or "Apply" on the form, "Done" once saved.
    property Item defaultButton: dialog.screen.view === "done" ? doneButton : dialog.screen.view === "form" ? confirm : null
    spacing: 12
    width: 420
    Row {
        spacing: 4
        Text { objectName: "addEditAppTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
        HelpButton { visible: dialog.screen.view === "form"; message: dialog.screen.helpText; helpUrl: "/docs/apps/adding-apps"; anchors.verticalCenter: parent.verticalCenter }
    }
    Item {
        visible: dialog.screen.view === "busy"
        width: 420; height: 36
        ProgressBar { objectName: "addEditAppBusy"; anchors.centerIn: parent; width: 420; indeterminate: true }
    }
    Text { objectName: "addEditAppSuccess"; visible: dialog.screen.view === "done"; width: 420; wrapMode: Text.Wrap; text: dialog.screen.successMessage; color: theme.onSurface }
    AppButton { id: doneButton; objectName: "addEditAppDone"; visible: dialog.screen.view === "done"; text: "Done"; anchors.right: parent.right; onClicked: dialog.screen.done() }
    Flickable {
        visible: dialog.screen.view === "form"
        width: 420
        height: Math.min(form.height, (dialog.Window.height > 0 ? dialog.Window.height : 720) * 0.8 - 120)
        contentHeight: form.height
        clip: true
        Column {
            id: form
            width: 420
            spacing: 6
            Text { text: "App name"; color: theme.onSurface; font.pixelSize: 12 }
            TextField {
                id: nameField
                objectName: "appNameField"
                width: 420
                text: dialog.screen.name
                color: theme.onSurface
                background: Rectangle { color: theme.textFieldFill; radius: 4 }
                onTextEdited: dialog.screen.setName(text)
                onAccepted: dialog.screen.save()
                onActiveFocusChanged: if (!activeFocus) dialog.screen.nameFocusLost()
                KeyNavigation.down: cmdField
                Component.onCompleted: forceActiveFocus()
            }
            Text { objectName: "appNameError"; visible: text !== ""; text: dialog.screen.nameError; color: theme.errorText }
            Text { text: "App cmd"; color: theme.onSurface; font.pixelSize: 12 }
            TextField {
                id: cmdField
                objectName: "appCmdField"
                width: 420
                text: dialog.screen.cmd
                color: theme.onSurface
                background: Rectangle { color: theme.textFieldFill; radius: 4 }
                onTextEdited: dialog.screen.setCmd(text)
                onAccepted: dialog.screen.save()
                KeyNavigation.up: nameField
                KeyNavigation.down: iconField
            }
            Text { objectName: "appCmdError"; visible: text !== ""; width: 420; wrapMode: Text.Wrap; text: dialog.screen.cmdError; color: theme.errorText }
            Text { objectName: "appCmdNote"; visible: text !== ""; width: 420; wrapMode: Text.Wrap; text: dialog.screen.cmdNote; color: theme.warningText; font.pixelSize: 12 }
            Text { objectName: "appCmdHint"; visible: text !== ""; width: 420; wrapMode: Text.Wrap; text: dialog.screen.cmdHint; color: theme.onSurface; opacity: 0.7; font.pixelSize: 12 }
            Text { text: "Image URL (optional)"; color: theme.onSurface; font.pixelSize: 12 }
            Row {
                spacing: 4
                TextField {
                    id: iconField
                    objectName: "appIconField"
                    width: 376
                    text: dialog.screen.iconUrl
                    color: theme.onSurface
                    background: Rectangle { color: theme.textFieldFill; radius: 4 }
                    onTextEdited: dialog.screen.setIconUrl(text)
                    onAccepted: dialog.screen.save()
                    KeyNavigation.up: cmdField
                    KeyNavigation.down: addTag
                }
                AppIcon {
                    objectName: "appIconPreview"
                    width: 40; height: 40
                    iconUrl: dialog.screen.previewUrl
                    name: dialog.screen.previewName
                }
            }
            Text { objectName: "appIconError"; visible: text !== ""; text: dialog.screen.iconError; color: theme.errorText }
            Text { text: "Tags (optional)"; color: theme.onSurface }
            Flow {
                objectName: "appTags"
                width: 420
                spacing: 2
                Repeater {
                    model: dialog.screen.tags
                    delegate: Rectangle {
                        id: chip
                        required property string modelData
                        required property int index
                        objectName: "appTag_" + modelData
                        radius: 12
                        height: 28
                        width: chipRow.implicitWidth + 16
                        color: theme.surfaceContainer
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            Text { text: chip.modelData; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
                            AppTextButton { objectName: "removeAppTag_" + chip.modelData; text: "\u2715"; height: 24; onClicked: dialog.screen.removeTag(chip.index) }
                        }
                    }
                }
                Rectangle {
                    objectName: "appNoTags"
                    visible: dialog.screen.tags.length === 0
                    radius: 12; height: 28; width: noTags.implicitWidth + 16
                    color: theme.surfaceContainer
                    Text { id: noTags; anchors.centerIn: parent; text: "No tags"; color: theme.onSurface }
                }
                AppTextButton {
                    id: addTag
                    objectName: "addAppTagButton"
                    text: "+"
                    onClicked: dialog.screen.addTags()
                    KeyNavigation.up: iconField
                    KeyNavigation.down: confirm
                }
            }
            Text { objectName: "addEditAppError"; visible: text !== ""; width: 420; wrapMode: Text.Wrap; text: dialog.screen.errorText; color: theme.dangerText }
        }
    }
    Row {
        visible: dialog.screen.view === "form"
        anchors.right: parent.right
        spacing: 8
        AppTextButton { id: cancelButton; objectName: "addEditAppCancel"; text: "Cancel"; onClicked: dialog.screen.cancel(); KeyNavigation.up: addTag; KeyNavigation.down: confirm }
        AppButton { id: confirm; objectName: "addEditAppConfirm"; text: dialog.screen.confirmLabel; onClicked: dialog.screen.save(); KeyNavigation.up: cancelButton }
    }
}
