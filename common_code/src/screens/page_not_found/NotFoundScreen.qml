// The router's error page.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "notFoundScreen"
    required property QtObject screen
    color: theme.surface
    Column {
        anchors.centerIn: parent
        spacing: 12
        Text { objectName: "notFoundTitle"; anchors.horizontalCenter: parent.horizontalCenter; text: page.screen.title; color: theme.onSurface; font.pixelSize: 24 }
        Text { objectName: "notFoundLocation"; anchors.horizontalCenter: parent.horizontalCenter; text: page.screen.location; color: theme.onSurface }
        AppButton { objectName: "notFoundHome"; anchors.horizontalCenter: parent.horizontalCenter; text: page.screen.homeLabel; onClicked: page.screen.home() }
    }
}
