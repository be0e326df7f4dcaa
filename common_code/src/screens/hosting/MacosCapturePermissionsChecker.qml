// Nothing while both capture permissions are granted; otherwise a warning
// button that opens the permissions dialog.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: checker
    required property QtObject screen
    // Where room is short, the warning's label is cut to this width.
    property real maximumWidth: -1
    implicitWidth: checker.screen.state === "none" ? 0 : (checker.screen.state === "loading" ? 20 : warn.implicitWidth)
    width: maximumWidth >= 0 ? Math.min(implicitWidth, maximumWidth) : implicitWidth
    implicitHeight: 28
    visible: checker.screen.state !== "none"
    BusyIndicator {
        objectName: "capturePermissionsProgress"
        visible: checker.screen.state === "loading"
        running: visible
        width: 20; height: 20
    }
    Button {
        id: warn
        objectName: "capturePermissionsWarning"
        visible: checker.screen.state === "warning"
        text: "\u26A0 " + checker.screen.label
        height: 28
        width: checker.width
        contentItem: Text { text: warn.text; color: theme.warningText; verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight }
        background: Rectangle { color: theme.buttonBackground; radius: 14 }
        onClicked: checker.screen.openDialog()
    }
}
