// The head of a computer's page: name, state, system label, MultiSession,
// tags and the actions the caller's rights allow.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: header
    objectName: "hostHeader"
    required property QtObject screen
    color: theme.headerBackground
    implicitHeight: column.height + 32
    Column {
        id: column
        x: 16; y: 16
        width: parent.width - 32
        spacing: 8
        Text {
            objectName: "hostHeaderName"
            width: parent.width
            text: header.screen.name
            color: theme.onSurface
            font.family: theme.headingFamily
            font.pixelSize: header.screen.wide ? 40 : 28
            elide: Text.ElideRight
        }
        Row {
            spacing: 4
            HostOnlineIcon {
                online: header.screen.online
                occupied: header.screen.occupied
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "hostHeaderStatus"
                text: header.screen.statusWord
                color: !header.screen.online ? theme.offlineText : header.screen.occupied ? theme.occupiedText : theme.onlineText
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "hostHeaderSystem"
                visible: text !== ""
                text: header.screen.systemLabel
                color: theme.onSurface
                anchors.verticalCenter: parent.verticalCenter
            }
            Row {
                objectName: "hostHeaderMultiSession"
                visible: header.screen.multiSession
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                Text { text: "  \u{1F465}"; color: theme.onSurface }
                Text { text: "MultiSession"; color: theme.onSurface }
            }
        }
        Flickable {
            objectName: "hostHeaderTags"
            visible: header.screen.tags.length > 0
            width: parent.width
            height: visible ? 36 : 0
            contentWidth: tagRow.width
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: tagRow
                spacing: 8
                Repeater {
                    model: header.screen.tags
                    TagChip { objectName: "hostHeaderTag_" + index; text: modelData }
                }
            }
        }
        Flow {
            objectName: "hostHeaderActions"
            width: parent.width
            spacing: 8
            Repeater {
                model: header.screen.actions
                ResponsiveIconButton {
                    objectName: "hostAction_" + modelData.id
                    showLabel: true
                    label: modelData.label
                    icon: modelData.id === "share" ? "add" : modelData.id === "sessions" ? "connect_without_contact"
                        : modelData.id === "edit" ? "edit" : "delete"
                    ink: modelData.id === "delete" ? theme.dangerText : "transparent"
                    onPressed: header.screen.run(modelData.id)
                }
            }
        }
    }
}
