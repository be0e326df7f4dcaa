// A text to copy, "Copy to clipboard" and the text's QR code.
import QtQuick
import App
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "copyableTextPopup"
    required property QtObject screen
    width: Math.max(300, Math.min(420, textItem.implicitWidth))
    spacing: 12
    Text {
        objectName: "copyTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    Text {
        id: textItem
        objectName: "copyText"
        width: parent.width
        text: dialog.screen.text
        color: theme.onSurface
        wrapMode: Text.WrapAnywhere
    }
    ResponsiveIconButton {
        objectName: "copyButton"
        showLabel: true
        icon: "copy"
        label: dialog.screen.copyLabel
        onPressed: dialog.screen.copy()
    }
    QrCodeItem {
        objectName: "copyQrCode"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 150
        height: 150
        text: dialog.screen.text
    }
    // The note's place is kept while it is hidden: the dialog keeps its
    // size when it shows.
    Item {
        width: parent.width
        height: 40
        Rectangle {
            objectName: "copySnackBar"
            visible: dialog.screen.snackText.length > 0
            anchors.fill: parent
            radius: 4
            color: theme.onSurface
            Text {
                anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                text: dialog.screen.snackText
                color: theme.surface
            }
        }
    }
}
