// Adds a computer to the workspace or edits one.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "addEditHostDialog"
    required property QtObject screen
    // Enter on the finished page: "Done" (the form's fields save on Enter).
    property Item defaultButton: doneButton
    spacing: 12
    width: 400
    Text {
        objectName: "addEditHostTitle"
        visible: text !== ""
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    ProgressBar { objectName: "addEditHostBusy"; visible: dialog.screen.view === "busy"; indeterminate: true; width: 400 }
    Text { objectName: "addEditHostContent"; visible: dialog.screen.view === "done"; text: dialog.screen.content; color: theme.onSurface }
    AppTextButton {
        id: doneButton
        objectName: "addEditHostDone"
        visible: dialog.screen.showDone
        text: "Done"
        anchors.right: parent.right
        onClicked: dialog.screen.done()
    }
    Column {
        objectName: "addEditHostForm"
        visible: dialog.screen.view === "form"
        width: 400
        spacing: 8
        Text { text: "Computer name"; color: theme.onSurface; font.pixelSize: 12 }
        TextField {
            id: nameField
            objectName: "hostNameField"
            width: 400
            text: dialog.screen.name
            maximumLength: dialog.screen.maxNameLength
            color: theme.onSurface
            background: Rectangle { color: theme.textFieldFill; radius: 4 }
            onTextEdited: dialog.screen.setName(text)
            onAccepted: dialog.screen.save()
            Component.onCompleted: forceActiveFocus()
            Connections {
                target: dialog.screen
                function onNameRefused() { nameField.forceActiveFocus() }
            }
        }
        Text { objectName: "hostNameError"; visible: text !== ""; text: dialog.screen.nameError; color: theme.errorText }
        Row {
            spacing: 4
            CheckBox {
                objectName: "multiSessionBox"
                checked: dialog.screen.multiSession
                onToggled: dialog.screen.setMultiSession(checked)
            }
            Text { text: "MultiSession"; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
            HelpButton {
                objectName: "multiSessionHelp"
                message: "Allows connecting multiple clients at the same time."
                helpUrl: "/docs/collaboration/multi-session"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Text { text: "Tags (optional)"; color: theme.onSurface }
        Flow {
            objectName: "hostTags"
            width: 400
            spacing: 6
            Repeater {
                model: dialog.screen.tags
                delegate: Rectangle {
                    id: chip
                    required property string modelData
                    required property int index
                    objectName: "hostTag_" + modelData
                    radius: 12
                    height: 28
                    width: chipRow.implicitWidth + 16
                    color: theme.surfaceContainer
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text { text: chip.modelData; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
                        AppTextButton {
                            objectName: "removeTag_" + chip.modelData
                            text: "\u2715"
                            height: 24
                            onClicked: dialog.screen.removeTag(chip.index)
                        }
                    }
                }
            }
            Rectangle {
                objectName: "hostNoTags"
                visible: dialog.screen.tags.length === 0
                radius: 12; height: 28; width: noTags.implicitWidth + 16
                color: theme.surfaceContainer
                Text { id: noTags; anchors.centerIn: parent; text: "No tags"; color: theme.onSurface }
            }
            AppTextButton { objectName: "addTagButton"; text: "+"; onClicked: dialog.screen.addTags() }
        }
        Text {
            objectName: "addEditHostError"
            visible: text !== ""
            width: 400
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            text: dialog.screen.errorText
            color: theme.dangerText
        }
        Row {
            visible: dialog.screen.showEnableStreaming
            spacing: 4
            CheckBox {
                objectName: "enableStreamingBox"
                checked: dialog.screen.enableStreaming
                onToggled: dialog.screen.setEnableStreaming(checked)
            }
            Text { text: "Enable streaming"; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
        }
        Text {
            objectName: "enableStreamingNote"
            visible: dialog.screen.showEnableStreaming && dialog.screen.enableStreaming && text !== ""
            width: 400
            wrapMode: Text.Wrap
            text: dialog.screen.streamingNote
            color: theme.onSurface
            font.pixelSize: 12
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            AppTextButton {
                objectName: "addEditHostCancel"
                text: "Cancel"
                anchors.verticalCenter: parent.verticalCenter
                onClicked: dialog.screen.cancel()
            }
            AppButton {
                objectName: "addEditHostSave"
                text: dialog.screen.buttonLabel
                onClicked: dialog.screen.save()
            }
        }
    }
}
