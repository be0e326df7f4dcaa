// The workspace's icon: its picture, or its initial on the icon background.
import QtQuick

Rectangle {
    id: icon
    property string name
    property string iconUrl
    property int size: 40
    signal tapped()
    width: size
    height: size
    radius: 12
    color: theme.iconBackground
    clip: true
    Image {
        id: picture
        anchors.fill: parent
        source: icon.iconUrl
        visible: status === Image.Ready
        fillMode: Image.PreserveAspectCrop
    }
    Text {
        anchors.centerIn: parent
        visible: !picture.visible
        text: icon.name.length > 0 ? icon.name.charAt(0).toUpperCase() : ""
        color: theme.onSurface
        font.pixelSize: icon.size / 2
        font.weight: Font.Bold
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: icon.tapped()
    }
}
