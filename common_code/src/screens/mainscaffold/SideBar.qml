// The wide layout's side bar: workspace icon, the tabs, the account icon.
import QtQuick

Rectangle {
    id: bar
    required property QtObject scaffold
    width: 72
    color: theme.surfaceDim
    Column {
        anchors { top: parent.top; topMargin: 12; horizontalCenter: parent.horizontalCenter }
        spacing: 12
        WorkspaceIcon {
            objectName: "sideBarWorkspaceIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: bar.scaffold.workspaceName
            iconUrl: bar.scaffold.workspaceIconUrl
            pending: !bar.scaffold.workspaceKnown
            onTapped: bar.scaffold.openWorkspacePicker()
        }
        Repeater {
            model: bar.scaffold.tabs
            NavigationIcon {
                objectName: "sideBar_" + modelData.label
                label: modelData.label
                glyphName: modelData.icon
                selected: index === bar.scaffold.selectedIndex
                onSelectedTapped: bar.scaffold.select(index)
            }
        }
    }
    ScreenLoader {
        anchors { bottom: parent.bottom; bottomMargin: 12; horizontalCenter: parent.horizontalCenter }
        spec: bar.scaffold.accountIcon
    }
}
