// The root view: the black title bar on top, below it the sign-in gate
// (loading, the login screen, or the routed pages).
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: root
    objectName: "mainApp"
    required property QtObject shell
    color: theme.surface
    Behavior on color { ColorAnimation { duration: theme.animationMs; easing.type: Easing.Linear } }

    Item {
        id: body
        anchors { top: titleBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }

        LoadingView {
            anchors.fill: parent
            visible: root.shell.gate === "loading"
        }
        Loader {
            anchors.fill: parent
            active: root.shell.gate === "login" && root.shell.loginScreen !== null
            sourceComponent: LoginScreen { screen: root.shell.loginScreen }
        }
        Loader {
            anchors.fill: parent
            active: root.shell.gate === "routed"
            sourceComponent: AppShellNavigator { navigator: root.shell.navigator }
        }
    }

    // After the body in the tree, so that Tab reaches the page's controls
    // first and the title bar's last; drawn above it all the same.
    WindowTitleBar {
        id: titleBar
        bar: root.shell.titleBar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: root.shell.titleBarHeight
        z: 2
    }

    SnackBarHost { z: 3 }

    FocusRing {
        // Beside the dialogs' overlay, above it (the overlay itself only
        // shows while a dialog is open).
        parent: root.Window.contentItem
        z: 2000000
        titleBarHeight: root.shell.titleBarHeight
    }
}
