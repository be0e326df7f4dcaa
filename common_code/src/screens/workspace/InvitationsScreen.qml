// "Pending invitations": the list with each link, "Revoke", and
// "Create invitation".
import QtQuick
import QtQuick.Controls.Basic
import App

Rectangle {
    id: page
    objectName: "invitationsScreen"
    required property QtObject screen
    readonly property string state: screen.state
    color: theme.surface
    onWidthChanged: if (page.screen) page.screen.setAvailableWidth(width)
    Component.onCompleted: if (page.screen) page.screen.setAvailableWidth(width)

    ProgressBar {
        objectName: "invitationsProgress"
        visible: page.state === "loading"
        indeterminate: true
        anchors { top: parent.top; left: parent.left; right: parent.right }
    }
    Text {
        objectName: "invitationsFailed"
        visible: page.state === "failed"
        anchors.centerIn: parent
        text: "Failed to load"
        color: theme.onSurface
    }
    Item {
        id: appBar
        visible: page.state === "loaded"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 56
        AppIconButton {
            id: back
            objectName: "invitationsBack"
            visible: page.screen.canGoBack
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            symbol: "chevron_left"
            onClicked: page.screen.back()
        }
        Text {
            objectName: "invitationsTitle"
            anchors { left: back.visible ? back.right : parent.left; leftMargin: back.visible ? 4 : 16; verticalCenter: parent.verticalCenter }
            text: "Pending invitations"
            color: theme.onSurface
            font.pixelSize: 22
        }
        ResponsiveIconButton {
            objectName: "invitationsRefresh"
            visible: page.screen.wide
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            icon: "refresh"
            label: "Refresh"
            onPressed: page.screen.refresh()
        }
    }
    Flickable {
        id: flick
        objectName: "invitationsBody"
        visible: page.state === "loaded"
        anchors { top: appBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
        contentHeight: Math.max(body.implicitHeight, height + 1)
        clip: true
        onDragEnded: if (contentY < -60) page.screen.refresh()
        Column {
            id: body
            width: flick.width
            spacing: 8
            InfoListTile {
                objectName: "invitationsInfo"
                visible: page.screen.wide && page.screen.canInvite
                width: parent.width
                text: "Add teammates to your workspace by sharing an invitation link."
                showButton: true
                buttonIcon: "ws_person"
                buttonLabel: "Create invitation"
                onButtonPressed: page.screen.createInvitation()
            }
            ExpandableInfoCard {
                objectName: "invitationsInfoCard"
                visible: !page.screen.wide && page.screen.canInvite
                width: parent.width
                duration: 300
                text: "Add teammates to your workspace by sharing an invitation link."
                showButton: true
                buttonIcon: "ws_person"
                buttonLabel: "Create invitation"
                onButtonPressed: page.screen.createInvitation()
            }
            Column {
                objectName: "invitationsEmpty"
                visible: page.screen.rows.length === 0
                width: parent.width
                spacing: 8
                topPadding: 24
                WorkspaceIllustration { anchors.horizontalCenter: parent.horizontalCenter; width: Math.min(250, parent.width) }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No invitations are pending yet."; color: theme.onSurface }
                ResponsiveIconButton {
                    objectName: "invitationsEmptyCreate"
                    visible: page.screen.canInvite
                    anchors.horizontalCenter: parent.horizontalCenter
                    icon: "ws_person"
                    label: "Create invitation"
                    onPressed: page.screen.createInvitation()
                }
            }
            Repeater {
                objectName: "invitationList"
                model: page.screen.rows
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "invitationRow_" + modelData.id
                    width: body.width
                    height: 64
                    onClicked: page.screen.openLink(index)
                    contentItem: Item {
                        SvgIcon { id: person; width: 24; height: 24; name: "ws_person"; color: theme.icon; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            anchors { left: person.right; leftMargin: 16; right: revoke.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                            Text { objectName: "invitationTitle_" + row.modelData.id; text: row.modelData.title; color: theme.onSurface; width: parent.width; elide: Text.ElideRight }
                            Text { objectName: "invitationLink_" + row.modelData.id; text: row.modelData.link; color: theme.onSurface; font.pixelSize: 12; width: parent.width; elide: Text.ElideRight; maximumLineCount: 1 }
                        }
                        ResponsiveIconButton {
                            id: revoke
                            objectName: "invitationRevoke_" + row.modelData.id
                            visible: row.modelData.canRevoke
                            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                            icon: "delete"
                            label: "Revoke"
                            onPressed: page.screen.revoke(row.index)
                        }
                    }
                }
            }
        }
    }
}
