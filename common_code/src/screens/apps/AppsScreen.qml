// The Apps tab: the workspace's apps, suggestions, the empty state.
import QtQuick
import QtQuick.Controls.Basic
import App

Item {
    id: page
    objectName: "appsScreen"
    required property QtObject screen
    onWidthChanged: if (page.screen) page.screen.setAvailableWidth(width)
    Component.onCompleted: page.screen.setAvailableWidth(width)

    Row {
        id: bar
        x: 16; y: 8
        height: 56
        spacing: 8
        Text { objectName: "appsTitle"; text: page.screen.title; color: theme.onSurface; font.pixelSize: 22; font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
        HelpButton { objectName: "appsHelp"; message: page.screen.helpText; helpUrl: "/docs/apps/adding-apps"; anchors.verticalCenter: parent.verticalCenter }
    }
    Row {
        anchors { right: parent.right; rightMargin: 16; verticalCenter: bar.verticalCenter }
        spacing: 8
        ResponsiveIconButton {
            objectName: "appsAddApp"
            visible: page.screen.wide && page.screen.canManageApps
            label: "Add app"; icon: "add"
            onPressed: page.screen.addApp()
        }
        ResponsiveIconButton { objectName: "appsRefresh"; label: "Refresh"; icon: "refresh"; onPressed: page.screen.refresh() }
        ScreenLoader {
            visible: !page.screen.wide
            width: visible ? 40 : 0; height: 40
            spec: page.screen.wide ? ({}) : page.screen.accountIcon
        }
    }

    Component { id: placeholder; AppItemPlaceholder {} }
    Component {
        id: appTile
        AppItem {
            property var entry
            app: entry && entry.item ? entry.item : ({})
            objectName: "appTile_" + (app.id || "")
            onTapped: (a) => page.screen.openApp(a.id)
        }
    }
    Component {
        id: suggestedTile
        AppItem {
            property var entry
            app: entry && entry.item ? entry.item : ({})
            objectName: "suggestedTile_" + (entry ? entry.index : 0)
            suggested: true
            onTapped: page.screen.addSuggested(entry.index)
        }
    }
    Component {
        id: addTile
        AddAppTile { property var entry; objectName: "appsAddMore"; onTapped: page.screen.addApp() }
    }
    Component { id: errorPanel; ErrorView { model: page.screen.errorModel } }
    Component {
        id: emptyState
        Flickable {
            id: emptyFlick
            objectName: "appsEmpty"
            contentWidth: width
            contentHeight: Math.max(height + 1, emptyColumn.height + 32)
            readonly property var st: page.screen.emptyState
            onDragEnded: if (contentY < -64) page.screen.pullRefresh()
            Column {
                id: emptyColumn
                width: emptyFlick.width
                y: Math.max(16, (emptyFlick.height - height) / 2)
                spacing: 16
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(250, emptyFlick.width); height: width * 0.6
                    radius: 16
                    color: theme.tileBackground
                    SvgIcon { anchors.centerIn: parent; width: parent.height * 0.5; height: width; name: "add"; color: theme.icon; opacity: 0.4 }
                }
                Text {
                    objectName: "appsEmptyNoRights"
                    visible: !page.screen.canManageApps
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "You don't have any apps added yet"
                    color: theme.onSurface
                }
                Text {
                    objectName: "appsEmptyLoading"
                    visible: page.screen.canManageApps && emptyFlick.st.installed === "loading"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Loading..."
                    color: theme.onSurface
                }
                ErrorView {
                    visible: page.screen.canManageApps && emptyFlick.st.installed === "failed"
                    width: parent.width
                    model: page.screen.installedErrorModel
                }
                ResponsiveIconButton {
                    objectName: "appsAddFirst"
                    visible: page.screen.canManageApps && emptyFlick.st.installed === "none"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Add your first app"; icon: "add"
                    onPressed: page.screen.addApp()
                }
                AppButton {
                    objectName: "appsConfigureStreaming"
                    visible: page.screen.canManageApps && emptyFlick.st.installed === "grid" && emptyFlick.st.showConfigure
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Configure desktop streaming"
                    onClicked: page.screen.configureStreaming()
                }
                Text {
                    objectName: "appsOrAdd"
                    visible: page.screen.canManageApps && emptyFlick.st.installed === "grid" && emptyFlick.st.showConfigure
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "or add an app to stream instantly:"
                    color: theme.onSurface
                }
                Grid {
                    objectName: "appsEmptyGrid"
                    visible: page.screen.canManageApps && emptyFlick.st.installed === "grid"
                    anchors.horizontalCenter: parent.horizontalCenter
                    columns: emptyFlick.st.columns
                    rowSpacing: 8
                    Repeater {
                        model: emptyFlick.st.apps
                        AppItem {
                            required property var modelData
                            required property int index
                            objectName: "installedTile_" + index
                            width: 144; height: 144 / 0.63
                            app: modelData
                            suggested: true
                            onTapped: page.screen.addInstalled(index)
                        }
                    }
                    AddAppTile { objectName: "appsEmptyAddMore"; width: 144; height: 144 / 0.63; onTapped: page.screen.addApp() }
                }
            }
        }
    }

    FilteredLoadingGridView {
        objectName: "appsGrid"
        onPulled: page.screen.pullRefresh()
        anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; topMargin: 8 }
        model: page.screen.grid
        filter: page.screen.tagFilter
        maxTileWidth: 144
        mainSpacing: 0
        crossSpacing: 0
        tileAspect: 0.63
        gridPadding: 0
        padding: 8
        itemDelegate: appTile
        extraDelegate: suggestedTile
        trailingDelegate: addTile
        placeholderDelegate: placeholder
        errorDelegate: errorPanel
        emptyDelegate: emptyState
    }
    PullIndicator {
        objectName: "appsPullIndicator"
        flag: page.screen.pull
        anchors { top: bar.bottom; horizontalCenter: parent.horizontalCenter }
    }
}
