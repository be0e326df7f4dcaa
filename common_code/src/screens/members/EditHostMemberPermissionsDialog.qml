// The per-computer permission editor: editing, saving, then the outcome.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "permissionsDialog"
    required property QtObject screen
    readonly property string phase: screen.phase
    width: 420
    spacing: 12
    Text {
        objectName: "permissionsTitle"
        width: parent.width
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
    Flickable {
        visible: dialog.phase === "editing"
        width: parent.width
        height: Math.min(editing.implicitHeight, 420)
        contentHeight: editing.implicitHeight
        clip: true
        Column {
            id: editing
            width: parent.width
            spacing: 8
            Text {
                objectName: "permissionsIntro"
                width: parent.width
                wrapMode: Text.Wrap
                text: dialog.screen.intro
                color: theme.onSurface
            }
            Text {
                objectName: "permissionsOwner"
                visible: dialog.screen.owner
                width: parent.width
                wrapMode: Text.Wrap
                text: dialog.screen.ownerText
                color: theme.onSurface
                font.pixelSize: 16
            }
            Rectangle { width: parent.width; height: 1; color: theme.outline }
            Repeater {
                model: dialog.screen.rows
                PermissionItem {
                    required property var modelData
                    required property int index
                    objectName: "permissionRow_" + index
                    width: editing.width
                    rightIndex: index
                    title: modelData.title
                    icon: modelData.icon
                    help: modelData.help
                    value: modelData.on
                    mixed: modelData.mixed
                    changeable: modelData.enabled
                    onSwitched: (value) => dialog.screen.setRight(index, value)
                }
            }
        }
    }
    ProgressBar {
        objectName: "permissionsProgress"
        visible: dialog.phase === "saving"
        width: parent.width
        indeterminate: true
    }
    Text {
        objectName: "permissionsContent"
        visible: dialog.phase === "finished"
        width: parent.width
        wrapMode: Text.Wrap
        text: dialog.screen.content
        color: theme.onSurface
    }
    AppButton {
        objectName: "permissionsButton"
        visible: dialog.phase !== "saving"
        anchors.right: parent.right
        text: dialog.screen.buttonLabel
        onClicked: dialog.screen.press()
    }
}
