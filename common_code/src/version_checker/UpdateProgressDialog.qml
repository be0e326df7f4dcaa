// The download's progress: a bar, the percentage and the bytes so far.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "updateProgressDialog"
    required property QtObject screen
    spacing: 12
    width: 400
    Text {
        objectName: "updateProgressTitle"
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    ProgressBar {
        id: bar
        objectName: "updateProgressBar"
        width: parent.width
        from: 0
        to: 1
        value: dialog.screen.progress
        background: Rectangle { implicitHeight: 4; color: theme.progressTrack; radius: 2 }
        contentItem: Item {
            implicitHeight: 4
            Rectangle {
                width: bar.visualPosition * parent.width
                height: parent.height
                radius: 2
                color: theme.progress
            }
        }
    }
    Text {
        objectName: "updateProgressPercent"
        text: dialog.screen.percentText
        color: theme.onSurface
    }
    Text {
        objectName: "updateProgressBytes"
        text: dialog.screen.bytesText
        color: theme.onSurface
    }
    Text {
        objectName: "updateProgressText"
        text: dialog.screen.text
        color: theme.onSurface
    }
}
