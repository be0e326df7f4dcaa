// A failed download's message; it closes by itself after a few seconds.
import QtQuick

Text {
    id: message
    objectName: "updateSnackBar"
    required property QtObject screen
    text: message.screen.text
    color: theme.onSurface
    width: Math.min(implicitWidth, 480)
    wrapMode: Text.WordWrap
}
