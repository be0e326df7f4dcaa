// The login screen: pitch, picture and "Sign in".
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: page
    objectName: "loginScreen"
    required property QtObject screen
    gradient: Gradient {
        GradientStop { position: 0.0; color: theme.surface }
        GradientStop { position: 1.0; color: theme.onContrast }
    }
    // Enter signs in, wherever the focus is on this screen.
    property Item defaultButton: signIn
    onWidthChanged: screen.setAvailableSize(width, height)
    onHeightChanged: screen.setAvailableSize(width, height)
    Component.onCompleted: {
        screen.setAvailableSize(width, height)
        // The keys reach this screen from the start, before any Tab.
        forceActiveFocus()
    }

    Item {
        id: picture
        objectName: "loginPicture"
        x: page.screen.stacked ? 0 : page.width * 2 / 5
        y: 0
        width: page.screen.stacked ? page.width : page.width * 3 / 5
        height: page.screen.stacked ? page.height * 0.55 : page.height
        clip: true
        Image {
            id: hero
            anchors.fill: parent
            source: "hero.svg"
            fillMode: Image.PreserveAspectCrop
            sourceSize: Qt.size(1200, 800)
        }
        Text {
            objectName: "loginImageFailed"
            anchors.centerIn: parent
            visible: hero.status === Image.Error
            text: page.screen.imageFailedText
            color: theme.onSurface
        }
        // The picture fades into the page towards the texts.
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: page.screen.stacked ? Gradient.Vertical : Gradient.Horizontal
                GradientStop { position: page.screen.stacked ? 0.6 : 0.0; color: page.screen.stacked ? "transparent" : theme.surface }
                GradientStop { position: page.screen.stacked ? 1.0 : 0.35; color: page.screen.stacked ? theme.surface : "transparent" }
            }
        }
    }

    Column {
        id: texts
        objectName: "loginTexts"
        x: 48
        y: page.screen.stacked ? picture.height + 16 : (page.height - height) / 2
        width: (page.screen.stacked ? page.width : page.width * 2 / 5) - 96
        spacing: 20
        Text {
            objectName: "loginHeadline"
            width: parent.width
            text: page.screen.headline
            color: theme.onSurface
            font.pixelSize: 44
            font.weight: Font.Black
            wrapMode: Text.WordWrap
            maximumLineCount: 3
        }
        Text {
            objectName: "loginPitch"
            width: parent.width
            text: page.screen.pitch
            color: theme.onSurface
            font.pixelSize: 18
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
        }
        Button {
            id: signIn
            objectName: "signInButton"
            text: page.screen.signInLabel
            enabled: page.screen.signInEnabled
            onClicked: page.screen.signIn()
            contentItem: Text {
                text: signIn.text
                color: theme.onContrast
                font.pixelSize: 16
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitWidth: 160
                implicitHeight: 48
                radius: 24
                color: theme.contrast
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }

    // Near the page's foot, below the texts: it moves nothing else.
    Text {
        objectName: "loginHostingNotice"
        visible: text !== ""
        x: texts.x
        y: Math.max(texts.y + texts.height + 24, page.height - height - 24)
        width: texts.width
        text: page.screen.hostingNotice
        color: theme.onSurface
        font.pixelSize: 14
        wrapMode: Text.WordWrap
    }
}
