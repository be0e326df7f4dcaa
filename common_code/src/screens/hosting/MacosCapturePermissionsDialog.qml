// What hosting needs of this desktop session, each need ticked as the
// desktop answers, and a line naming what is missing; "Refresh" asks again.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "capturePermissionsDialog"
    required property QtObject screen
    property Item defaultButton: doneButton
    spacing: 12
    width: 400
    Text { text: "Capture permissions"; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    LoadingView { visible: dialog.screen.loading; width: 400; height: 60 }
    Column {
        visible: !dialog.screen.loading
        width: 400
        spacing: 8
        Text { objectName: "capturePermissionsIntro"; width: 400; wrapMode: Text.Wrap; color: theme.onSurface; text: "To provide remote access, Velmora requires the following:" }
        Repeater {
            model: [
                { key: "screen", title: "Screen capture", text: "Allows Velmora to capture and stream your screen to the connected device. Needs GNOME's screen-cast service or the desktop portal's screen cast on Wayland, or an X11 display that Velmora can reach and read." },
                { key: "accessibility", title: "Keyboard and mouse control", text: "Allows Velmora to control your keyboard and mouse during a remote session. Needs GNOME's remote-desktop service or the desktop portal's remote desktop on Wayland, or the XTEST extension of the X display." }
            ]
            delegate: Column {
                id: row
                required property var modelData
                readonly property bool granted: row.modelData.key === "screen" ? dialog.screen.screenCapture : dialog.screen.accessibility
                width: 400
                Row {
                    spacing: 8
                    // Shows what the display answered; a click changes nothing.
                    CheckBox {
                        objectName: "permissionBox_" + row.modelData.key
                        checked: row.granted
                        onClicked: checked = Qt.binding(() => row.granted)
                    }
                    Column {
                        width: 360
                        Text { objectName: "permissionTitle_" + row.modelData.key; text: row.modelData.title; color: theme.onSurface; font.weight: Font.DemiBold }
                        Text { objectName: "permissionText_" + row.modelData.key; width: 360; wrapMode: Text.Wrap; text: row.modelData.text; color: theme.onSurface }
                    }
                }
            }
        }
        Text {
            objectName: "capturePermissionsHint"
            width: 400; wrapMode: Text.Wrap; color: theme.onSurface; textFormat: Text.StyledText
            text: dialog.screen.hint
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "capturePermissionsRefresh"; text: "Refresh"; onClicked: dialog.screen.refresh() }
        AppTextButton { id: doneButton; objectName: "capturePermissionsDone"; text: "Done"; onClicked: dialog.screen.done() }
    }
}
