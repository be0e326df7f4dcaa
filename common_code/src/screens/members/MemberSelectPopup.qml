// The member picker: workspace members not yet on the computer, "Invite new
// member", or the new-member dialog in its place.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: popup
    objectName: "memberSelectPopup"
    required property QtObject screen
    readonly property string state_: screen.state
    spacing: 12
    Row {
        visible: popup.state_ !== "invite"
        spacing: 8
        width: 300
        Text {
            objectName: "memberSelectTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: 300 - refresh.width - 8
            text: popup.screen.title
            color: theme.onSurface
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        AppIconButton { id: refresh; objectName: "memberSelectRefresh"; symbol: "refresh"; onClicked: popup.screen.refresh() }
    }
    Item {
        visible: popup.state_ === "loading"
        width: 300; height: 72
        BusyIndicator { objectName: "memberSelectProgress"; anchors.centerIn: parent; running: parent.visible }
    }
    Column {
        visible: popup.state_ === "error"
        width: 300
        spacing: 8
        Text { objectName: "memberSelectError"; anchors.horizontalCenter: parent.horizontalCenter; text: "Error"; color: theme.onSurface }
        AppButton { objectName: "memberSelectGoBack"; anchors.horizontalCenter: parent.horizontalCenter; text: "Go back"; onClicked: popup.screen.goBack() }
    }
    Text {
        objectName: "memberSelectNone"
        visible: popup.state_ === "none"
        width: 300
        wrapMode: Text.Wrap
        text: popup.screen.noneText
        color: theme.onSurface
    }
    Column {
        objectName: "memberSelectList"
        visible: popup.state_ === "list"
        width: 300
        spacing: 4
        Text {
            objectName: "memberSelectDescription"
            width: 300
            wrapMode: Text.Wrap
            text: popup.screen.description
            color: theme.onSurface
        }
        ListView {
            width: 300
            height: Math.min(contentHeight, 360)
            clip: true
            interactive: contentHeight > height
            model: popup.screen.rows.length + (popup.screen.canInvite ? 1 : 0)
            delegate: ItemDelegate {
                id: row
                required property int index
                readonly property bool isInvite: index >= popup.screen.rows.length
                readonly property var member: isInvite ? null : popup.screen.rows[index]
                objectName: isInvite ? "memberSelectInvite" : "memberSelectRow_" + member.id
                width: 300
                onClicked: isInvite ? popup.screen.inviteNew() : popup.screen.pick(index)
                contentItem: Row {
                    spacing: 12
                    MemberPersonIcon { anchors.verticalCenter: parent.verticalCenter; visible: !row.isInvite }
                    Text { anchors.verticalCenter: parent.verticalCenter; visible: row.isInvite; text: "\u2295"; color: theme.icon; font.pixelSize: 18 }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 240
                        text: row.isInvite ? popup.screen.inviteLabel : row.member.name
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: theme.onSurface
                    }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: theme.outline; opacity: 0.3 }
            }
        }
    }
    ScreenLoader {
        objectName: "memberSelectInviteDialog"
        visible: popup.state_ === "invite"
        spec: popup.screen.invite
    }
}
