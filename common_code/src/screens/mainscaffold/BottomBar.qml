// The narrow layout's bottom bar: workspace icon and the tabs.
import QtQuick

Rectangle {
    id: bar
    required property QtObject scaffold
    color: Qt.rgba(theme.surfaceDim.r, theme.surfaceDim.g, theme.surfaceDim.b, 0.92)
    Row {
        anchors.centerIn: parent
        spacing: 16
        WorkspaceIcon {
            objectName: "bottomBarWorkspaceIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: bar.scaffold.workspaceName
            iconUrl: bar.scaffold.workspaceIconUrl
            pending: !bar.scaffold.workspaceKnown
            onTapped: bar.scaffold.openWorkspacePicker()
        }
        Repeater {
            model: bar.scaffold.tabs
            NavigationIcon {
                objectName: "bottomBar_" + modelData.label
                label: modelData.label
                glyphName: modelData.icon
                selected: index === bar.scaffold.selectedIndex
                onSelectedTapped: bar.scaffold.select(index)
            }
        }
    }
}
