// "Add tag": type a new tag or pick tags other items use; "OK" hands back
// the item's tags with the added ones.
import QtQuick
import QtQuick.Controls.Basic

Flickable {
    id: dialog
    objectName: "tagSelectPopup"
    required property QtObject screen
    implicitWidth: 300
    implicitHeight: Math.min(column.implicitHeight, (Window.height > 0 ? Window.height : 600) - 160)
    contentHeight: column.implicitHeight
    contentWidth: width
    clip: true
    Column {
        id: column
        width: dialog.width
        spacing: 8
        Text {
            objectName: "tagSelectTitle"
            text: dialog.screen.title
            color: theme.onSurface
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            text: dialog.screen.fieldLabel
            color: theme.onSurface
            font.pixelSize: 12
        }
        TextField {
            id: field
            objectName: "tagSelectField"
            width: parent.width
            focus: true
            maximumLength: dialog.screen.maxLength
            placeholderText: dialog.screen.hint
            placeholderTextColor: theme.dimmedText
            color: theme.onSurface
            background: Rectangle { radius: 6; color: theme.textFieldFill }
            onTextEdited: dialog.screen.textEdited(text)
            onAccepted: dialog.screen.submit(text)
            onActiveFocusChanged: if (!activeFocus && text.length > 0) dialog.screen.submit(text)
            Component.onCompleted: forceActiveFocus()
        }
        Text {
            objectName: "tagSelectError"
            visible: text.length > 0
            text: dialog.screen.validationError
            color: theme.errorText
            font.pixelSize: 12
        }
        Text {
            objectName: "tagSelectExisting"
            text: dialog.screen.existingLabel
            color: theme.onSurface
        }
        Flow {
            objectName: "tagSelectChips"
            width: parent.width
            spacing: 8
            Repeater {
                model: dialog.screen.chipModel
                TagChip {
                    objectName: "tagSelectChip_" + index
                    text: model.text
                    selected: model.selected
                    onClicked: dialog.screen.toggleChip(index)
                }
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            AppTextButton {
                objectName: "tagSelectCancel"
                text: dialog.screen.cancelLabel
                onClicked: dialog.screen.cancel()
            }
            AppButton {
                objectName: "tagSelectOk"
                text: dialog.screen.okLabel
                onClicked: dialog.screen.ok(field.text)
            }
        }
    }
    Connections {
        target: dialog.screen
        function onClearField() { field.clear() }
    }
}
