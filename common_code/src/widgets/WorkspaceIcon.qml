// A workspace's icon: its picture from `iconUrl`, or its letter ("W" without
// a name) while the picture loads, when it fails and when there is none.
// While `pending` (the name may still come) the tile shows no letter.
import QtQuick
import App

Item {
    id: icon
    property string name
    property string iconUrl
    property bool pending: false
    property int size: 40
    property real radius: 12
    signal tapped()
    width: size
    height: size
    activeFocusOnTab: true
    Rectangle {
        objectName: "workspaceIconLetter"
        anchors.fill: parent
        radius: icon.radius
        visible: picture.status !== "ready"
        color: theme.iconBackground
        Text {
            objectName: "workspaceIconLetterText"
            visible: !icon.pending
            anchors.centerIn: parent
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            fontSizeMode: Text.HorizontalFit
            text: WidgetRules.workspaceIconLetter(icon.name)
            color: theme.onSurface
            font.pixelSize: icon.size / 2
            font.weight: Font.Bold
        }
    }
    NetworkImage {
        id: picture
        objectName: "workspaceIconPicture"
        anchors.fill: parent
        radius: icon.radius
        source: icon.iconUrl
        visible: status === "ready"
    }
    Rectangle {
        anchors.fill: parent
        radius: icon.radius
        color: "transparent"
        border.width: icon.activeFocus ? 2 : 0
        border.color: theme.primary
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: icon.tapped()
    }
    Keys.onReturnPressed: icon.tapped()
}
