// Each capture permission with a way to the system settings.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "capturePermissionsDialog"
    required property QtObject screen
    spacing: 12
    width: 400
    Text { text: "Capture permissions"; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    LoadingView { visible: dialog.screen.loading; width: 400; height: 60 }
    Column {
        visible: !dialog.screen.loading
        width: 400
        spacing: 8
        Text { width: 400; wrapMode: Text.Wrap; color: theme.onSurface; text: "To provide remote access, Velmora requires the following permissions:" }
        Repeater {
            model: [
                { key: "screen", title: "Screen Recording", text: "Allows Velmora to capture and stream your screen to the connected device." },
                { key: "accessibility", title: "Accessibility", text: "Allows Velmora to control your keyboard and mouse during a remote session." }
            ]
            delegate: Column {
                id: row
                required property var modelData
                readonly property bool granted: row.modelData.key === "screen" ? dialog.screen.screenCapture : dialog.screen.accessibility
                width: 400
                Row {
                    spacing: 8
                    CheckBox {
                        objectName: "permissionBox_" + row.modelData.key
                        checked: row.granted
                        onClicked: { checked = Qt.binding(() => row.granted); dialog.screen.boxClicked(row.modelData.key) }
                    }
                    Column {
                        width: 360
                        Text { objectName: "permissionTitle_" + row.modelData.key; text: row.modelData.title; color: theme.onSurface; font.weight: Font.DemiBold }
                        Text { width: 360; wrapMode: Text.Wrap; text: row.modelData.text; color: theme.onSurface }
                    }
                }
                AppTextButton {
                    objectName: "openSettings_" + row.modelData.key
                    visible: !row.granted
                    text: "Open settings"
                    anchors.right: parent.right
                    onClicked: dialog.screen.openSettings(row.modelData.key)
                }
            }
        }
        Text {
            width: 400; wrapMode: Text.Wrap; color: theme.onSurface; textFormat: Text.StyledText
            text: "Open <b>System Settings \u2192 Privacy &amp; Security</b> and enable both permissions for Velmora."
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "capturePermissionsRefresh"; text: "Refresh"; onClicked: dialog.screen.refresh() }
        AppTextButton { objectName: "capturePermissionsDone"; text: "Done"; onClicked: dialog.screen.done() }
    }
}
