// An app's command and icon address, each with a copy button.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: popup
    objectName: "appDetailsPopup"
    required property QtObject screen
    spacing: 12
    width: 420
    Text { objectName: "appInfoTitle"; text: "App info"; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Column {
        width: 420
        spacing: 8
        AppIcon { anchors.horizontalCenter: parent.horizontalCenter; width: 75; height: 75; iconUrl: popup.screen.iconUrl; name: popup.screen.name }
        Text { objectName: "appInfoName"; anchors.horizontalCenter: parent.horizontalCenter; width: Math.min(implicitWidth, 420); wrapMode: Text.Wrap; maximumLineCount: 10; text: popup.screen.name; color: theme.onSurface }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Text { objectName: "appInfoCmd"; width: Math.min(implicitWidth, 370); wrapMode: Text.Wrap; maximumLineCount: 10; text: popup.screen.cmdText; font.pixelSize: 12; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
            AppIconButton { objectName: "appInfoCopyCmd"; visible: popup.screen.hasCmd; symbol: "copy"; onClicked: popup.screen.copyCmd() }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Text { objectName: "appInfoIcon"; width: Math.min(implicitWidth, 370); wrapMode: Text.Wrap; maximumLineCount: 10; text: popup.screen.iconText; font.pixelSize: 12; color: theme.onSurface; anchors.verticalCenter: parent.verticalCenter }
            AppIconButton { objectName: "appInfoCopyIcon"; visible: popup.screen.hasIcon; symbol: "copy"; onClicked: popup.screen.copyIcon() }
        }
    }
    AppButton { objectName: "appInfoClose"; text: "Close"; anchors.right: parent.right; onClicked: popup.screen.close() }
}
