// "Create invitation link": a name, a restricting e-mail and roles, then
// the link.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: dialog
    objectName: "addNewInvitationDialog"
    required property QtObject screen
    readonly property string view: screen.view
    spacing: 12
    width: 400
    Text { objectName: "addInvitationTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Column {
        objectName: "addInvitationForm"
        visible: dialog.view === "form"
        width: parent.width
        spacing: 16
        Column {
            width: parent.width
            spacing: 4
            Text { text: "Invitation name (optional)"; color: theme.onSurface; font.pixelSize: 12 }
            TextField {
                objectName: "invitationNameField"
                width: parent.width
                text: dialog.screen.name
                color: theme.onSurface
                background: Rectangle { color: theme.textFieldFill; radius: 4 }
                onTextEdited: dialog.screen.setName(text)
            }
        }
        Column {
            width: parent.width
            spacing: 4
            Text { text: "Restrict email (optional)"; color: theme.onSurface; font.pixelSize: 12 }
            TextField {
                objectName: "invitationEmailField"
                width: parent.width
                text: dialog.screen.email
                color: theme.onSurface
                background: Rectangle { color: theme.textFieldFill; radius: 4 }
                onTextEdited: dialog.screen.setEmail(text)
                onAccepted: dialog.screen.create()
            }
            Text { objectName: "invitationEmailError"; visible: text !== ""; text: dialog.screen.emailError; color: theme.errorText }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                maximumLineCount: 5
                text: "Only the user with this email can accept the invitation."
                color: theme.onSurface
                font.pixelSize: 12
            }
        }
        RoleRowView {
            width: parent.width
            chips: dialog.screen.chips
            showGuest: dialog.screen.showGuest
            onPickRequested: dialog.screen.pickRoles()
            onRemoveRequested: function(index) { dialog.screen.removeRole(index) }
        }
        AppButton { objectName: "addInvitationCreate"; anchors.right: parent.right; text: "Create"; onClicked: dialog.screen.create() }
    }
    Item {
        visible: dialog.view === "running"
        width: parent.width; height: 36
        ProgressBar { objectName: "addInvitationProgress"; anchors.centerIn: parent; width: parent.width; indeterminate: true }
    }
    Column {
        visible: dialog.view === "created"
        width: parent.width
        spacing: 8
        Text { text: "Invite link successfully generated"; color: theme.onSurface; font.pixelSize: 14 }
        Text { text: "Share this link with your teammates so they can join your workspace."; color: theme.onSurface; font.pixelSize: 12; width: parent.width; wrapMode: Text.Wrap }
        InvitationLinkView {
            width: parent.width
            link: dialog.screen.link
            canCopy: dialog.screen.canCopy
            copiedText: dialog.screen.copiedText
            onCopyRequested: dialog.screen.copyLink()
        }
    }
    Text {
        objectName: "addInvitationFailure"
        visible: dialog.view === "failed"
        width: parent.width
        wrapMode: Text.Wrap
        text: dialog.screen.failureText
        color: theme.onSurface
    }
    AppButton {
        objectName: "addInvitationDone"
        visible: dialog.view === "created" || dialog.view === "failed"
        anchors.right: parent.right
        text: "Done"
        onClicked: dialog.screen.done()
    }
}
