// The hosting bar: the hosting state of this computer with Start/Stop.
import QtQuick
import QtQuick.Controls.Basic
import App

Item {
    id: bar
    objectName: "hostBottomAppBar"
    required property QtObject screen
    readonly property color stateColor: screen.hostState === "running" ? theme.onlineText
                                      : screen.hostState === "stopped" ? theme.dimmedText : theme.primary
    // The host row's room for the name and the permission warning: the
    // name gives way first, then the warning.
    readonly property real roomLeft: bar.width - 24 - asText.implicitWidth - stateText.implicitWidth - 14
                                     - stateLabel.implicitWidth - 8 - toggleRow.implicitWidth - (checker.visible ? 8 : 0)

    BusyIndicator {
        objectName: "hostingBarProgress"
        visible: bar.screen.state === "loading"
        running: visible
        width: 20; height: 20
        anchors.centerIn: parent
    }
    Text {
        objectName: "hostingBarError"
        visible: bar.screen.state === "error"
        text: "Error occured"
        color: theme.onSurface
        anchors.centerIn: parent
    }
    Row {
        objectName: "hostingBarDisabled"
        visible: bar.screen.state === "disabled"
        spacing: 8
        anchors.centerIn: parent
        Text { objectName: "hostingDisabledText"; visible: bar.screen.elsewhereText === ""; text: "Hosting disabled"; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
        Text { objectName: "hostingElsewhereText"; visible: text !== ""; text: bar.screen.elsewhereText; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
        AppTextButton { objectName: "startHostingButton"; text: "Start hosting"; onClicked: bar.screen.setupHosting() }
    }
    Row {
        id: hostRow
        objectName: "hostingBarHost"
        visible: bar.screen.state === "host"
        spacing: 8
        anchors.centerIn: parent
        Row {
            id: stateRow
            anchors.verticalCenter: parent.verticalCenter
            Text { id: asText; objectName: "hostingAsText"; text: "Hosting as: "; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
            Button {
                id: nameButton
                objectName: "hostingNameButton"
                text: bar.screen.hostName
                height: 28
                // A long name is cut so that the whole row stays in the bar.
                width: Math.min(implicitWidth, Math.max(48, bar.roomLeft - (checker.visible ? checker.implicitWidth : 0)))
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Text { text: nameButton.text; color: theme.onSurface; verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight }
                background: Rectangle { color: "transparent"; border.color: theme.outline; radius: 14 }
                onClicked: bar.screen.switchHost()
            }
            Text { id: stateText; text: " State: "; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                objectName: "hostingStateDot"
                width: 10; height: 10; radius: 5
                color: bar.stateColor
                border.color: "black"; border.width: 1
                anchors.verticalCenter: parent.verticalCenter
            }
            Item { width: 4; height: 1 }
            Text {
                id: stateLabel
                objectName: "hostingStateLabel"
                text: bar.screen.stateLabel
                color: bar.stateColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Row {
            id: toggleRow
            anchors.verticalCenter: parent.verticalCenter
            SvgIcon {
                // The stop-circle or play-circle icon.
                objectName: "hostingToggleIcon"
                width: 18; height: 18
                name: bar.screen.buttonLabel === "Stop" ? "stop_circle" : "play_circle"
                color: theme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            AppTextButton {
                objectName: "hostingToggleButton"
                text: bar.screen.buttonLabel
                enabled: bar.screen.buttonEnabled
                onClicked: bar.screen.toggle()
            }
        }
        MacosCapturePermissionsChecker {
            id: checker
            screen: bar.screen.permissionsChecker
            maximumWidth: Math.max(0, bar.roomLeft - nameButton.width)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
