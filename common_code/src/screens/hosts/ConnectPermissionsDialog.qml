// Why nothing starts: the right to connect to this computer is missing.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "connectPermissionsDialog"
    required property QtObject screen
    spacing: 16
    Text {
        objectName: "connectPermissionsTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "connectPermissionsContent"
        width: 300
        wrapMode: Text.Wrap
        text: dialog.screen.content
        color: theme.onSurface
    }
}
