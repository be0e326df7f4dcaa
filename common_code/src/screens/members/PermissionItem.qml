// One right of the permission editor: icon, title, optional help and a
// switch. A mixed right (held by only some of the edited computers) shows
// a dash over the switch until it is switched.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: item
    property string title
    property string icon
    property string help
    property bool value: false
    property bool mixed: false
    property bool changeable: true
    property int rightIndex: 0
    signal switched(bool value)
    implicitHeight: 44
    Row {
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        spacing: 8
        width: parent.width - toggle.width - 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "\u25CF"
            color: theme.icon
            font.pixelSize: 10
        }
        Text {
            objectName: "permissionTitle_" + item.rightIndex
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - 60)
            text: item.title
            elide: Text.ElideRight
            maximumLineCount: 1
            color: theme.onSurface
        }
        HelpButton {
            objectName: "permissionHelp_" + item.rightIndex
            anchors.verticalCenter: parent.verticalCenter
            visible: item.help !== ""
            message: item.help
        }
    }
    Switch {
        id: toggle
        objectName: "permissionSwitch_" + item.rightIndex
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        checked: item.value
        enabled: item.changeable
        opacity: item.mixed ? 0.6 : 1
        // The theme's switch: the track off and on, the handle and its rim.
        palette.midlight: theme.switchTrackOff
        palette.dark: theme.switchTrackOn
        palette.window: theme.switchHandle
        palette.light: theme.switchHandle
        palette.mid: theme.switchTrackOff
        onToggled: {
            item.switched(item.mixed ? true : checked)
            checked = Qt.binding(function() { return item.value })
        }
        Text {
            objectName: "permissionMixed_" + item.rightIndex
            visible: item.mixed
            anchors.centerIn: parent
            text: "\u2013"
            color: theme.onSurface
            font.pixelSize: 18
            font.bold: true
        }
    }
}
