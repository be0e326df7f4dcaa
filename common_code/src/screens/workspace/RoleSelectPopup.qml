// "Select role": one check row per member role.
import QtQuick
import QtQuick.Controls.Basic
import App

Column {
    id: popup
    objectName: "roleSelectPopup"
    required property QtObject screen
    spacing: 12
    width: 400
    Text { objectName: "roleSelectTitle"; text: "Select role"; color: theme.onSurface; font.pixelSize: 20; font.weight: Font.DemiBold }
    Column {
        width: 400
        Repeater {
            model: popup.screen.rows
            delegate: Item {
                id: row
                required property var modelData
                required property int index
                width: 400; height: 48
                Rectangle { visible: row.index > 0; width: parent.width; height: 1; color: theme.onPrimary }
                CheckBox {
                    objectName: "roleRow_" + row.modelData.role
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                    checked: row.modelData.checked
                    onToggled: popup.screen.toggle(row.index)
                }
                Row {
                    anchors { left: parent.left; leftMargin: 48; verticalCenter: parent.verticalCenter }
                    spacing: 6
                    Text {
                        objectName: "roleLabel_" + row.index
                        text: row.modelData.label
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, 300)
                        color: theme.onSurface
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AbstractButton {
                        objectName: "roleInfo_" + row.modelData.role
                        implicitWidth: 24; implicitHeight: 24
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: popup.screen.info(row.index)
                        contentItem: Item { SvgIcon { anchors.centerIn: parent; width: 18; height: 18; name: "ws_info"; color: theme.icon } }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                    }
                }
            }
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton { objectName: "roleSelectCancel"; text: "Cancel"; onClicked: popup.screen.cancel() }
        AppTextButton { objectName: "roleSelectOk"; text: "OK"; onClicked: popup.screen.ok() }
    }
}
