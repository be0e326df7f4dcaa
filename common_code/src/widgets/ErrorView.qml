// The panel of a list that failed to load; "Refresh" loads it again.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: view
    objectName: "errorView"
    required property QtObject model
    property string errorText
    implicitHeight: column.implicitHeight + 32
    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: 12
        Text {
            objectName: "errorViewTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.model.title
            color: theme.onSurface
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "errorViewMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.model.message
            color: theme.onSurface
        }
        ResponsiveIconButton {
            objectName: "errorViewRefresh"
            anchors.horizontalCenter: parent.horizontalCenter
            showLabel: true
            icon: "refresh"
            label: view.model.refreshLabel
            onPressed: view.model.refresh()
        }
    }
}
