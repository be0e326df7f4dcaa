// The test page of the shared views: one section at a time over the app.
import QtQuick
import QtQuick.Controls.Basic
import App

Rectangle {
    id: page
    objectName: "galleryPage"
    required property QtObject gallery
    anchors.fill: parent
    anchors.topMargin: 56
    z: 100
    color: theme.surface

    Component {
        id: appTile
        Rectangle {
            property var entry
            readonly property var data_: entry && entry.item ? entry.item : ({ name: "" })
            objectName: "appTile_" + data_.name
            color: "transparent"
            AppIcon {
                id: tileIcon
                width: parent.width; height: parent.height - 28
                name: data_.name
            }
            Text {
                anchors { top: tileIcon.bottom; topMargin: 6; horizontalCenter: parent.horizontalCenter }
                text: data_.name
                color: theme.onSurface
            }
        }
    }
    Component {
        id: addTile
        Rectangle {
            property var entry
            readonly property var data_: entry && entry.item ? entry.item : ({ name: "" })
            objectName: "addAppTile"
            color: "transparent"
            AppIcon {
                id: addIcon
                width: parent.width; height: parent.height - 28
                name: "Add app"
                showAddOverlay: true
            }
            Text {
                anchors { top: addIcon.bottom; topMargin: 6; horizontalCenter: parent.horizontalCenter }
                text: "Add app"
                color: theme.onSurface
            }
        }
    }
    Component { id: appPlaceholder; AppItemPlaceholder {} }
    Component { id: rowPlaceholder; ListItemPlaceholder {} }
    Component {
        id: appsHeader
        Text {
            property var items
            objectName: "appsHeader"
            height: 40
            verticalAlignment: Text.AlignVCenter
            text: items ? "Apps (" + items.length + ")" : "Apps"
            color: theme.onSurface
            font.pixelSize: 22
        }
    }
    Component {
        id: noApps
        Text {
            objectName: "noApps"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "No apps yet"
            color: theme.onSurface
        }
    }
    Component {
        id: errorPanel
        ErrorView { model: page.gallery.errorModel }
    }
    Component {
        id: appRow
        Rectangle {
            property var entry
            readonly property var data_: entry && entry.item ? entry.item : ({ name: "" })
            objectName: "appRow_" + data_.name
            height: 56
            color: "transparent"
            Row {
                anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                spacing: 12
                AppIcon { width: 40; height: 40; name: data_.name }
                Text { anchors.verticalCenter: parent.verticalCenter; text: data_.name; color: theme.onSurface }
            }
        }
    }

    LoadingGridView {
        objectName: "galleryGrid"
        anchors.fill: parent
        visible: page.gallery.section === "grid"
        model: page.gallery.grid
        maxTileWidth: 180
        tileAspect: 0.8
        padding: 8
        itemDelegate: appTile
        placeholderDelegate: appPlaceholder
        trailingDelegate: addTile
        headerDelegate: appsHeader
        emptyDelegate: noApps
        errorDelegate: errorPanel
    }
    LoadingListView {
        objectName: "galleryList"
        anchors.fill: parent
        visible: page.gallery.section === "list"
        model: page.gallery.list
        itemDelegate: appRow
        placeholderDelegate: rowPlaceholder
        headerDelegate: appsHeader
        emptyDelegate: noApps
        errorDelegate: errorPanel
    }
    FilteredLoadingGridView {
        objectName: "galleryFiltered"
        anchors.fill: parent
        visible: page.gallery.section === "filtered"
        model: page.gallery.filtered
        filter: page.gallery.tagFilter
        maxTileWidth: 180
        tileAspect: 0.8
        itemDelegate: appTile
        placeholderDelegate: appPlaceholder
        emptyDelegate: noApps
        errorDelegate: errorPanel
    }
    FilteredLoadingListView {
        objectName: "galleryFilteredList"
        anchors.fill: parent
        visible: page.gallery.section === "filteredList"
        model: page.gallery.filteredList
        filter: page.gallery.listTagFilter
        itemDelegate: appRow
        placeholderDelegate: rowPlaceholder
        emptyDelegate: noApps
        errorDelegate: errorPanel
    }
    LoadingScrollView {
        id: scrollView
        objectName: "galleryScroll"
        anchors.fill: parent
        visible: page.gallery.section === "scroll"
        model: page.gallery.scroll
        placeholderDelegate: rowPlaceholder
        emptyDelegate: noApps
        errorDelegate: errorPanel
        headerDelegate: Component {
            Text {
                property var items
                objectName: "membersHeader"
                height: 40
                verticalAlignment: Text.AlignVCenter
                text: "Members"
                color: theme.onSurface
                font.pixelSize: 22
            }
        }
        itemDelegate: Component {
            Rectangle {
                property var entry
            readonly property var data_: entry && entry.item ? entry.item : ({ name: "" })
                objectName: "memberRow_" + data_.name
                height: 48
                color: "transparent"
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    CheckBox {
                        objectName: "memberCheck_" + data_.name
                        visible: page.gallery.scroll.selectionMode
                        checked: entry ? entry.selected : false
                        onToggled: page.gallery.scroll.setSelected(entry.index, checked)
                    }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: data_.name; color: theme.onSurface }
                }
            }
        }
    }

    Flickable {
        objectName: "galleryIcons"
        anchors.fill: parent
        visible: page.gallery.section === "icons"
        contentHeight: icons.height + 32
        Column {
            id: icons
            x: 16; y: 16
            width: page.width - 32
            spacing: 16
            Row {
                spacing: 16
                AppIcon { objectName: "iconWitcher"; width: 75; height: 75; name: "The Witcher" }
                AppIcon { objectName: "iconThe"; width: 75; height: 75; name: "the" }
                AppIcon { objectName: "iconBlank"; width: 75; height: 75; name: "   " }
                AppIcon { objectName: "iconAdd"; width: 75; height: 75; name: "New"; showAddOverlay: true }
                AppIcon { objectName: "iconBroken"; width: 75; height: 75; name: "Broken"; iconUrl: "file:///etc/hostname" }
                WorkspaceIcon { objectName: "workspaceNoName"; size: 40; radius: 8; name: "" }
                WorkspaceIcon { objectName: "workspaceStudio"; size: 110; radius: 12; name: "studio" }
            }
            Row {
                spacing: 16
                HostOnlineIcon { objectName: "hostOnline"; online: true }
                HostOnlineIcon { objectName: "hostOccupied"; online: true; occupied: true }
                HostOnlineIcon { objectName: "hostOffline"; online: false; occupied: true }
                StepsIndicator { objectName: "steps"; currentStep: 2; totalSteps: 3 }
                ClickableBadge { objectName: "badge"; label: "Owner" }
                HelpButton {
                    objectName: "helpLeft"
                    message: "Apps are shortcuts to games and programs."
                    helpUrl: "https://velmora.example/docs/apps/adding-apps"
                }
                HelpButton { objectName: "helpPlain"; message: "Only the message." }
            }
            Row {
                spacing: 16
                ResponsiveIconButton { objectName: "responsiveLabel"; showLabel: true; icon: "edit"; label: "Edit" }
                ResponsiveIconButton { objectName: "responsiveIcon"; showLabel: false; icon: "delete"; label: "Delete" }
                ResponsiveIconButton { objectName: "responsiveDisabled"; showLabel: true; icon: "add"; label: "Add"; hasAction: false }
            }
            InfoListTile {
                objectName: "infoTile"
                width: parent.width
                text: "This computer can host sessions for the workspace."
                showButton: true
                buttonIcon: "edit"
                buttonLabel: "Change"
            }
            ExpandableInfoCard {
                objectName: "infoCard"
                width: Math.min(parent.width, 360)
                text: "A long explanation that runs over several lines. It keeps going so that the card has to cut it after two lines while collapsed, and shows up to ten lines once it has been opened by a tap on the card."
                showButton: true
                buttonIcon: "edit"
                buttonLabel: "Change"
            }
            Row {
                spacing: 16
                AppLoader { objectName: "galleryLoader"; width: 80; height: 80 }
                LoadingPopup { objectName: "galleryLoadingPopup" }
            }
        }
        HelpButton {
            objectName: "helpRight"
            x: page.width - 30
            y: 120
            message: "Near the right edge."
            helpUrl: "https://velmora.example/docs/computers/adding-computers"
        }
    }
}
