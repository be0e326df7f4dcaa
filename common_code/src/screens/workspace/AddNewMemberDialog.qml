// "Invite new member": e-mail and roles, then the join link.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: dialog
    objectName: "addNewMemberDialog"
    required property QtObject screen
    readonly property string view: screen.view
    spacing: 12
    width: 400
    Text { objectName: "addMemberTitle"; text: dialog.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Column {
        objectName: "addMemberForm"
        visible: dialog.view === "form"
        width: parent.width
        spacing: 8
        Text { text: "Email (optional)"; color: theme.onSurface; font.pixelSize: 12 }
        TextField {
            objectName: "addMemberEmail"
            width: parent.width
            text: dialog.screen.email
            color: theme.onSurface
            background: Rectangle { color: theme.textFieldFill; radius: 4 }
            onTextEdited: dialog.screen.setEmail(text)
            onAccepted: dialog.screen.invite()
        }
        Text { objectName: "addMemberEmailError"; visible: text !== ""; text: dialog.screen.emailError; color: theme.errorText }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 5
            text: "Invitations without an email address can be accepted using a link."
            color: theme.onSurface
            font.pixelSize: 12
        }
        RoleRowView {
            width: parent.width
            chips: dialog.screen.chips
            showGuest: dialog.screen.showGuest
            onPickRequested: dialog.screen.pickRoles()
            onRemoveRequested: function(index) { dialog.screen.removeRole(index) }
        }
        AppButton { objectName: "addMemberInvite"; anchors.right: parent.right; text: "Invite"; onClicked: dialog.screen.invite() }
    }
    Item {
        visible: dialog.view === "running"
        width: parent.width; height: 36
        ProgressBar { objectName: "addMemberProgress"; anchors.centerIn: parent; width: parent.width; indeterminate: true }
    }
    Column {
        visible: dialog.view === "sent"
        width: parent.width
        spacing: 8
        Text { text: "Share this link to invite the user to your workspace."; color: theme.onSurface; width: parent.width; wrapMode: Text.Wrap }
        InvitationLinkView {
            width: parent.width
            link: dialog.screen.link
            canCopy: dialog.screen.canCopy
            copiedText: dialog.screen.copiedText
            onCopyRequested: dialog.screen.copyLink()
        }
    }
    Text {
        objectName: "addMemberNotSent"
        visible: dialog.view === "notSent"
        width: parent.width
        wrapMode: Text.Wrap
        text: "This user might already be a member, or there may already be an active invitation for this email address."
        color: theme.onSurface
    }
    AppButton {
        objectName: "addMemberDone"
        visible: dialog.view === "sent" || dialog.view === "notSent"
        anchors.right: parent.right
        text: dialog.screen.doneLabel
        onClicked: dialog.screen.finish()
    }
}
