// The page shown while the user has no workspace: create the first one,
// "Refresh" and "Logout".
import QtQuick
import QtQuick.Controls.Basic
import App

Rectangle {
    id: page
    objectName: "createWorkspaceScreen"
    required property QtObject screen
    color: theme.surface

    Row {
        objectName: "createWorkspaceActions"
        anchors { top: parent.top; right: parent.right; margins: 12 }
        z: 1
        spacing: 8
        ResponsiveIconButton { objectName: "createWorkspaceRefresh"; icon: "refresh"; label: "Refresh"; onPressed: page.screen.refresh() }
        AppButton {
            id: logout
            objectName: "createWorkspaceLogout"
            text: "Logout"
            leftPadding: 16; rightPadding: 16
            onClicked: page.screen.logout()
            contentItem: Row {
                spacing: 8
                SvgIcon { width: 18; height: 18; name: "ws_logout"; color: logout.ink; anchors.verticalCenter: parent.verticalCenter }
                Text { text: logout.text; color: logout.ink; font.pixelSize: 14; font.weight: Font.Medium; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }

    ProgressBar {
        objectName: "createWorkspaceProgress"
        visible: page.screen.running
        indeterminate: true
        anchors { top: parent.top; left: parent.left; right: parent.right }
    }
    Text {
        objectName: "createWorkspaceRunning"
        visible: page.screen.running
        anchors.centerIn: parent
        text: "Creating workspace..."
        color: theme.onSurface
        font.pixelSize: 22
    }

    Flickable {
        anchors.fill: parent
        visible: !page.screen.running
        contentHeight: Math.max(form.implicitHeight + 96, height)
        clip: true
        Column {
            id: form
            objectName: "createWorkspaceForm"
            width: Math.min(500, page.width - 32)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(64, (parent.height - implicitHeight) / 2)
            spacing: 16
            WorkspaceIllustration {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(250, parent.width)
            }
            Text { objectName: "createWorkspaceHello"; text: "Hello!"; color: theme.onSurface; font.pixelSize: 22 }
            Row {
                spacing: 0
                Text {
                    objectName: "createWorkspaceIntro"
                    text: "It seems you don't have any workspace yet  "
                    color: theme.onSurface
                    font.pixelSize: 22
                    width: Math.min(implicitWidth, form.width - 24)
                    wrapMode: Text.Wrap
                }
                HelpButton {
                    objectName: "createWorkspaceHelp"
                    anchors.verticalCenter: parent.verticalCenter
                    message: "A workspace is your hub \u2014 access games and apps, connect to computers, and manage access. Whether it's just you or a team, you can organize work and collaborate easily."
                    helpUrl: "/docs/workspaces/get-started-with-workspace"
                }
            }
            Column {
                width: parent.width
                spacing: 4
                Text { text: "Workspace name"; color: theme.onSurface; font.pixelSize: 12 }
                TextField {
                    objectName: "createWorkspaceName"
                    width: parent.width
                    text: page.screen.name
                    color: theme.onSurface
                    background: Rectangle { color: theme.textFieldFill; radius: 4 }
                    onTextEdited: page.screen.setName(text)
                    onAccepted: page.screen.create()
                }
                Text { objectName: "createWorkspaceNameError"; visible: text !== ""; text: page.screen.nameError; color: theme.errorText }
            }
            Text {
                objectName: "createWorkspaceError"
                visible: text !== ""
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                text: page.screen.errorText
                color: theme.dangerText
            }
            AppButton { objectName: "createWorkspaceButton"; text: "Create workspace"; onClicked: page.screen.create() }
            Text { text: "or accept an invitation to join a shared workspace."; color: theme.onSurface; width: parent.width; wrapMode: Text.Wrap }
        }
    }
}
