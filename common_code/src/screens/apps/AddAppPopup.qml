// The add-app dialog: an app of this computer, or one of the workspace's.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: dialog
    objectName: "addAppPopup"
    required property QtObject screen
    spacing: 16
    Row {
        spacing: 12
        Text { objectName: "addAppTitle"; text: "Add app"; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
        StepsIndicator {
            objectName: "addAppSteps"
            visible: dialog.screen.showSteps
            currentStep: 2
            totalSteps: Math.max(1, dialog.screen.steps)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Item {
        visible: dialog.screen.loading
        width: 232; height: 120
        BusyIndicator { objectName: "addAppLoading"; anchors.centerIn: parent; running: parent.visible }
    }
    Row {
        visible: !dialog.screen.loading
        spacing: 16
        Repeater {
            model: [
                { key: "addAppLocal", label: "Add app from local computer", symbol: "\u{1F5A5}" },
                { key: "addAppExisting", label: "Add existing workspace app", symbol: "\u25A6" }
            ]
            AbstractButton {
                id: choice
                required property var modelData
                objectName: modelData.key
                width: 100; height: 115
                focusPolicy: Qt.StrongFocus
                readonly property bool lit: choice.visualFocus
                background: Rectangle {
                    radius: 8
                    color: choice.lit ? (theme.dark ? "white" : "black") : theme.surface
                    border.color: theme.outline
                }
                contentItem: Column {
                    spacing: 8
                    topPadding: 12
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: choice.modelData.symbol; font.pixelSize: 28; color: choice.lit ? (theme.dark ? "black" : "white") : theme.onSurface }
                    Text {
                        width: 92
                        anchors.horizontalCenter: parent.horizontalCenter
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        text: choice.modelData.label
                        color: choice.lit ? (theme.dark ? "black" : "white") : theme.onSurface
                    }
                }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: choice.modelData.key === "addAppLocal" ? dialog.screen.addLocal() : dialog.screen.addExisting()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }
    AppButton { objectName: "addAppCancel"; text: "Cancel"; anchors.right: parent.right; onClicked: dialog.screen.cancel() }
}
