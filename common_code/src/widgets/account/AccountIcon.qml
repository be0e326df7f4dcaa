// The account button and its menu: the member's name, the account page,
// the theme switch, signing out and the feedback form.
import QtQuick
import QtQuick.Controls.Basic

AbstractButton {
    id: button
    objectName: "accountIconButton"
    required property QtObject screen
    width: 40
    height: 40
    focusPolicy: Qt.StrongFocus
    onClicked: button.screen.toggleMenu()
    contentItem: Text {
        text: button.screen.iconGlyph
        color: theme.icon
        font.pixelSize: 26
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 20
        color: button.activeFocus ? Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 48 / 255) : "transparent"
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    Connections {
        target: button.screen
        function onMenuOpenChanged() {
            if (button.screen.menuOpen) menu.open(); else menu.close()
        }
    }

    Menu {
        id: menu
        objectName: "accountMenu"
        x: button.width
        y: button.height - implicitHeight
        // Kept below the window's title bar (56 px): from a button near the
        // top the menu moves down instead of covering it.
        topMargin: 56 + 4
        bottomMargin: 4
        // A press on the button itself toggles the menu instead.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: button.screen.closeMenu()
        background: Rectangle { implicitWidth: 220; color: theme.menuBackground; radius: 8 }

        component Entry: MenuItem {
            id: entry
            property string glyph
            contentItem: Row {
                spacing: 12
                Text {
                    text: entry.text
                    color: theme.menuText
                    font.pixelSize: 14
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: entry.objectName + "Symbol"
                    visible: entry.glyph !== ""
                    text: entry.glyph
                    color: theme.menuText
                    font.pixelSize: 18
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            background: Rectangle { color: entry.highlighted ? theme.surfaceContainer : "transparent" }
        }

        Text {
            objectName: "accountMemberName"
            padding: 8
            text: button.screen.memberName
            color: theme.menuText
            font.pixelSize: 14
        }
        MenuSeparator {}
        Entry {
            objectName: "accountSettingsItem"
            text: button.screen.accountSettingsLabel
            onTriggered: button.screen.openAccountSettings()
        }
        Entry {
            objectName: "accountThemeItem"
            text: button.screen.themeLabel
            glyph: button.screen.themeGlyph
            onTriggered: button.screen.toggleTheme()
        }
        Entry {
            objectName: "accountLogOutItem"
            text: button.screen.logOutLabel
            glyph: button.screen.logOutGlyph
            onTriggered: button.screen.logout()
        }
        Entry {
            objectName: "accountFeedbackItem"
            text: button.screen.feedbackLabel
            glyph: button.screen.feedbackGlyph
            onTriggered: button.screen.sendFeedback()
        }
    }
}
