// The workspace picker.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: popup
    objectName: "workspaceSelectPopup"
    required property QtObject screen
    spacing: 12
    width: 300
    Row {
        width: parent.width
        spacing: 4
        Text {
            objectName: "workspaceSelectTitle"
            width: parent.width - 88
            anchors.verticalCenter: parent.verticalCenter
            text: "Workspaces"
            elide: Text.ElideRight
            color: theme.onSurface
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        AppIconButton { objectName: "workspaceSelectRefresh"; symbol: "refresh"; onClicked: popup.screen.refresh() }
        AppIconButton { objectName: "workspaceSelectAdd"; symbol: "add"; onClicked: popup.screen.add() }
    }
    Item {
        visible: popup.screen.state === "loading"
        width: parent.width; height: 72
        BusyIndicator { objectName: "workspaceSelectProgress"; anchors.centerIn: parent; running: parent.visible }
    }
    Text {
        objectName: "workspaceSelectError"
        visible: popup.screen.state === "failed"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Could not load workspaces. Try again later."
        color: theme.onSurface
    }
    ListView {
        objectName: "workspaceSelectList"
        visible: popup.screen.state === "loaded"
        width: 300
        height: Math.min(contentHeight, 400)
        clip: true
        interactive: contentHeight > height
        model: popup.screen.rows
        delegate: ItemDelegate {
            id: row
            required property var modelData
            required property int index
            objectName: "workspaceRow_" + modelData.id
            width: 300
            onClicked: popup.screen.pick(index)
            contentItem: Row {
                spacing: 12
                WorkspaceIcon { size: 30; radius: 8; iconUrl: row.modelData.iconUrl; name: row.modelData.name; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "workspaceRowName_" + row.modelData.id
                    anchors.verticalCenter: parent.verticalCenter
                    // A long name ends in an ellipsis inside the row.
                    width: row.availableWidth - 30 - parent.spacing
                    elide: Text.ElideRight
                    text: row.modelData.name
                    color: theme.onSurface
                    font.weight: row.modelData.current ? 700 : 400
                }
            }
            Rectangle { visible: row.index > 0; anchors.top: parent.top; width: parent.width; height: 1; color: theme.onPrimary }
        }
    }
}
