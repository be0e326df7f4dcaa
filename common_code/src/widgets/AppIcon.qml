// An app's icon, filling its box: the picture from `iconUrl` (cross-fading
// in over the initial-letter tile once it has arrived), the letter tile
// without a picture or when it fails, the empty tile for an app offered for
// adding without one; with `showAddOverlay` a round add badge on top.
import QtQuick
import App

Item {
    id: icon
    property string iconUrl
    property string name
    property bool showAddOverlay: false
    readonly property bool hasUrl: iconUrl.length > 0
    readonly property bool pictureShown: picture.status === "ready"
    implicitWidth: 75
    implicitHeight: 75

    Rectangle {
        objectName: "appIconEmptyTile"
        anchors.fill: parent
        visible: !icon.hasUrl && icon.showAddOverlay
        color: theme.tileBackground
    }
    Rectangle {
        id: letterTile
        objectName: "appIconLetter"
        anchors.fill: parent
        visible: (!icon.hasUrl && !icon.showAddOverlay) || (icon.hasUrl && picture.opacity < 1)
        radius: 12
        color: theme.iconBackground
        Text {
            anchors.centerIn: parent
            text: WidgetRules.appIconLetter(icon.name)
            color: theme.onSurface
            font.pixelSize: Math.max(8, icon.height * 0.45)
            font.weight: Font.Bold
        }
    }
    NetworkImage {
        id: picture
        objectName: "appIconPicture"
        anchors.fill: parent
        radius: 12
        source: icon.iconUrl
        visible: icon.hasUrl
        opacity: status === "ready" ? (icon.showAddOverlay ? 0.3 : 1.0) : 0
        Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.InQuad } }
    }
    Rectangle {
        objectName: "appIconAddBadge"
        visible: icon.showAddOverlay
        anchors.centerIn: parent
        width: 48; height: 48
        radius: 24
        color: icon.hasUrl ? theme.iconBackground : "transparent"
        SvgIcon {
            anchors.centerIn: parent
            width: 40; height: 40
            name: "add"
            color: theme.icon
        }
    }
}
