// A created invitation's link: the text, "Copy invitation link", the QR
// code and the note that the link was copied.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: view
    property string link
    property bool canCopy: false
    property string copiedText
    signal copyRequested()
    spacing: 8
    Text {
        objectName: "invitationLinkText"
        width: parent.width
        wrapMode: Text.WrapAnywhere
        text: view.link
        color: theme.onSurface
    }
    ResponsiveIconButton {
        objectName: "copyInvitationLink"
        showLabel: true
        icon: "copy"
        label: "Copy invitation link"
        hasAction: view.canCopy
        onPressed: view.copyRequested()
    }
    QrCodeItem {
        objectName: "invitationQrCode"
        width: 150; height: 150
        text: view.link
    }
    // The note's place is kept while it is hidden, so that the dialog does
    // not grow (and move) when it shows.
    Item {
        objectName: "invitationLinkCopiedSlot"
        width: parent.width; height: 40
        Rectangle {
            objectName: "invitationLinkCopied"
            visible: view.copiedText.length > 0
            anchors.fill: parent
            radius: 4
            color: theme.onSurface
            Text {
                anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                text: view.copiedText
                color: theme.surface
            }
        }
    }
}
