// The title bar: the drag area with the product's name, the feedback and
// theme buttons, then room for the window's buttons at the right end.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: titleBar
    objectName: "titleBar"
    required property QtObject bar
    color: "black"

    Row {
        anchors.fill: parent
        MouseArea {
            id: dragArea
            objectName: "titleDragArea"
            width: parent.width - titleBar.bar.buttonAreaWidth - feedback.width - themeButton.width
            height: parent.height
            onPressed: titleBar.bar.startDrag()
            onDoubleClicked: titleBar.bar.toggleMaximized()
            Text {
                objectName: "titleText"
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: titleBar.bar.title
                color: "white"
                font.family: theme.headingFamily
                font.weight: 500
                font.pixelSize: 16
            }
        }
        TitleBarButton {
            id: feedback
            objectName: "feedbackButton"
            glyph: "\u2736"
            // Named for assistive tools; the bar's buttons carry no tooltip.
            Accessible.name: "Send feedback"
            visible: titleBar.bar.feedbackShown
            width: visible ? 40 : 0
            onClicked: titleBar.bar.openFeedback()
        }
        TitleBarButton {
            id: themeButton
            objectName: "themeButton"
            glyph: "\u25D0"
            Accessible.name: "Switch theme"
            onClicked: titleBar.bar.toggleTheme()
        }
        Item {
            objectName: "windowButtonArea"
            width: titleBar.bar.buttonAreaWidth
            height: parent.height
        }
    }
}
