// A member's name with the role badges: one row when wide, the badges
// wrapped under the name when narrow. `member` is {id, name, badges}.
import QtQuick

Item {
    id: root
    property var member: ({})
    property bool wide: true
    signal badgeTapped(string action)
    readonly property var badges: member && member.badges ? member.badges : []
    implicitHeight: wide ? wideRow.implicitHeight : narrowColumn.implicitHeight
    implicitWidth: wide ? wideRow.implicitWidth : narrowColumn.implicitWidth

    Component {
        id: badgeComponent
        ClickableBadge {
            required property var modelData
            objectName: "badge_" + root.member.id + "_" + modelData.label
            label: modelData.label
            actionable: modelData.action !== ""
            onTapped: root.badgeTapped(modelData.action)
        }
    }
    Row {
        id: wideRow
        visible: root.wide
        spacing: 8
        Text {
            objectName: "memberName_" + root.member.id
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, root.width - badgeRow.width - 8))
            text: root.member.name || ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: theme.onSurface
            font.pixelSize: 15
        }
        Row {
            id: badgeRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Repeater { model: root.wide ? root.badges : []; delegate: badgeComponent }
        }
    }
    Column {
        id: narrowColumn
        visible: !root.wide
        width: root.width
        spacing: 4
        Text {
            objectName: "memberName_" + root.member.id
            width: parent.width
            text: root.member.name || ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: theme.onSurface
            font.pixelSize: 15
        }
        Flow {
            width: parent.width
            spacing: 4
            Repeater { model: root.wide ? [] : root.badges; delegate: badgeComponent }
        }
    }
}
