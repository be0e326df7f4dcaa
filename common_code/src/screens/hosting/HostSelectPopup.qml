// The computer picker.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: popup
    objectName: "hostSelectPopup"
    required property QtObject screen
    spacing: 12
    Row {
        spacing: 8
        Text { objectName: "hostSelectTitle"; text: popup.screen.title; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
        AppTextButton { objectName: "hostSelectRefresh"; text: "\u21BB"; onClicked: popup.screen.refresh() }
        StepsIndicator {
            objectName: "hostSelectSteps"
            visible: popup.screen.steps !== 0
            currentStep: 1
            totalSteps: Math.max(popup.screen.steps, 1)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Item {
        visible: popup.screen.state === "loading"
        width: 72; height: 72
        BusyIndicator { objectName: "hostSelectProgress"; anchors.centerIn: parent; width: 24; height: 24; running: parent.visible }
    }
    Column {
        visible: popup.screen.state === "error"
        spacing: 8
        Text { objectName: "hostSelectError"; text: "Error"; color: theme.onSurface }
        AppTextButton { objectName: "hostSelectGoBack"; text: "Go back"; onClicked: popup.screen.closeEmpty() }
    }
    Column {
        visible: popup.screen.state === "empty"
        spacing: 8
        Text { objectName: "hostSelectEmpty"; text: popup.screen.emptyText; color: theme.onSurface }
        AppTextButton { objectName: "hostSelectOk"; text: "Ok"; anchors.right: parent.right; onClicked: popup.screen.closeEmpty() }
    }
    Column {
        objectName: "hostSelectList"
        visible: popup.screen.state === "list"
        width: 300
        spacing: 8
        Text {
            objectName: "hostSelectDescription"
            visible: popup.screen.description !== ""
            width: 300; wrapMode: Text.Wrap
            text: popup.screen.description
            color: theme.onSurface
        }
        ListView {
            width: 300
            height: Math.min(contentHeight, 360)
            clip: true
            interactive: contentHeight > height
            model: popup.screen.rows.length + (popup.screen.showSetupNew ? 1 : 0)
            delegate: ItemDelegate {
                id: row
                required property int index
                readonly property bool isSetup: index >= popup.screen.rows.length
                readonly property var host: isSetup ? null : popup.screen.rows[index]
                objectName: isSetup ? "hostSelectSetupNew" : "hostRow_" + host.id
                width: 300
                enabled: isSetup || host.enabled
                onClicked: isSetup ? popup.screen.setupNew() : popup.screen.pick(index)
                contentItem: Row {
                    spacing: 12
                    Text { visible: row.isSetup; text: "\u2295"; color: theme.icon; anchors.verticalCenter: parent.verticalCenter }
                    SvgIcon { visible: !row.isSetup; width: 20; height: 20; name: "computer"; color: theme.icon; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            objectName: row.isSetup ? "hostSetupNewText" : "hostRowName_" + row.host.id
                            text: row.isSetup ? "Setup a new computer..." : row.host.name
                            color: row.isSetup || row.host.enabled ? theme.onSurface : theme.dimmedText
                            font.bold: !row.isSetup && row.host.thisComputer
                            font.pixelSize: !row.isSetup && row.host.thisComputer ? 18 : 14
                        }
                        Text {
                            objectName: row.isSetup ? "" : "hostRowThis_" + row.host.id
                            visible: !row.isSetup && row.host.thisComputer
                            text: "(This computer)"
                            color: theme.dimmedText
                            font.pixelSize: 12
                        }
                    }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: theme.outline; opacity: 0.3 }
            }
        }
    }
}
