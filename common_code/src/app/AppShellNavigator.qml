// The app's one navigator: a StackView that mirrors the page stack of the
// navigator object, and the dialogs above it.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: nav
    objectName: "appShellNavigator"
    required property QtObject navigator

    function pushAll(list) {
        for (let i = 0; i < list.length; ++i) {
            const item = stack.push(list[i].view, { screen: list[i].screen }, StackView.Immediate)
            nav.navigator.bindView(list[i].screen, item)
        }
    }

    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        pushEnter: null; pushExit: null; popEnter: null; popExit: null
        replaceEnter: null; replaceExit: null
        Component.onCompleted: nav.pushAll(nav.navigator.pages())
    }

    Connections {
        target: nav.navigator
        function onStackReplaced(keep, added) {
            if (keep === 0)
                stack.clear(StackView.Immediate)
            while (stack.depth > keep && stack.depth > 1)
                stack.pop(StackView.Immediate)
            nav.pushAll(added)
        }
        function onDialogOpened(handle) {
            dialogComponent.createObject(nav, { handle: handle, navigator: nav.navigator })
        }
    }

    Component {
        id: dialogComponent
        DialogPopup {}
    }
}
