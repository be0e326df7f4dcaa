// The feedback form: a suggestion for the backend, with its sending,
// failed and sent states.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: dialog
    objectName: "userFeedbackDialog"
    required property QtObject screen
    width: 400
    spacing: 16
    Text {
        objectName: "feedbackTitle"
        width: parent.width
        wrapMode: Text.WordWrap
        text: dialog.screen.title
        color: theme.onSurface
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    Column {
        objectName: "feedbackForm"
        visible: dialog.screen.formVisible
        width: parent.width
        spacing: 16
        Text {
            objectName: "feedbackIntro"
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            text: dialog.screen.introRichText
            color: theme.onSurface
            linkColor: theme.onSurface
            onLinkActivated: dialog.screen.openSupportEmail()
            HoverHandler { cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }
        Column {
            width: parent.width
            spacing: 4
            ScrollView {
                id: scroll
                width: parent.width
                // 3 lines at least, 5 at most.
                height: Math.min(Math.max(field.contentHeight, 3 * metrics.height), 5 * metrics.height) + field.topPadding + field.bottomPadding
                TextArea {
                    id: field
                    objectName: "feedbackField"
                    wrapMode: TextEdit.Wrap
                    text: dialog.screen.text
                    color: theme.onSurface
                    background: Rectangle { color: theme.textFieldFill; radius: 4 }
                    // Past the limit, what just went in at the cursor is
                    // dropped there; the field never takes more.
                    onTextChanged: {
                        if (text === dialog.screen.text) return
                        const fitted = dialog.screen.fit(text)
                        if (fitted !== text) {
                            const at = dialog.screen.fitCursor()
                            text = fitted
                            cursorPosition = at
                        }
                        dialog.screen.text = text
                    }
                    Component.onCompleted: forceActiveFocus()
                }
            }
            FontMetrics { id: metrics; font: field.font }
            Text {
                objectName: "feedbackCounter"
                anchors.right: parent.right
                text: dialog.screen.counterText
                color: theme.onSurface
                font.pixelSize: 12
            }
        }
        Text {
            objectName: "feedbackError"
            visible: dialog.screen.errorVisible
            width: parent.width
            wrapMode: Text.WordWrap
            text: dialog.screen.errorText
            color: theme.errorText
        }
    }
    Item {
        visible: dialog.screen.progressVisible
        width: parent.width
        height: 4 + 32
        ProgressBar {
            objectName: "feedbackProgress"
            anchors.centerIn: parent
            width: parent.width
            indeterminate: true
        }
    }
    Text {
        objectName: "feedbackThanks"
        visible: dialog.screen.thanksVisible
        width: parent.width
        wrapMode: Text.WordWrap
        text: dialog.screen.thanksText
        color: theme.onSurface
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppButton {
            objectName: "feedbackCancelButton"
            visible: dialog.screen.cancelVisible
            text: dialog.screen.cancelLabel
            onClicked: dialog.screen.close()
        }
        AppButton {
            objectName: "feedbackSendButton"
            visible: dialog.screen.sendVisible
            enabled: dialog.screen.sendEnabled
            text: dialog.screen.sendLabel
            onClicked: dialog.screen.send()
        }
        AppButton {
            objectName: "feedbackDoneButton"
            visible: dialog.screen.doneVisible
            text: dialog.screen.doneLabel
            onClicked: dialog.screen.close()
        }
    }
}
