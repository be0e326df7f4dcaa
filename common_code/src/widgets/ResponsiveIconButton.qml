// A raised button with icon and label, or a plain icon button without the
// label on narrow layouts. No pressed handler disables it.
import QtQuick
import App
import QtQuick.Controls.Basic

Item {
    id: button
    property bool showLabel: true
    property string label
    property string icon
    // Set when the button acts; left false it is disabled.
    property bool hasAction: true
    // Set: the label and icon in this colour (e.g. red for a deletion).
    property color ink: "transparent"
    readonly property bool hasInk: ink.a > 0
    signal pressed()
    readonly property string text: showLabel ? label : ""
    implicitWidth: showLabel ? raised.implicitWidth : plain.implicitWidth
    implicitHeight: showLabel ? raised.implicitHeight : plain.implicitHeight
    enabled: hasAction
    AppButton {
        id: raised
        objectName: button.objectName + "_raised"
        visible: button.showLabel
        anchors.fill: parent
        leftPadding: 16
        rightPadding: 16
        contentItem: Row {
            spacing: 8
            SvgIcon {
                width: 18; height: 18
                anchors.verticalCenter: parent.verticalCenter
                name: button.icon
                color: button.hasInk && button.enabled ? button.ink : raised.ink
            }
            Text {
                objectName: button.objectName + "_label"
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                color: button.hasInk && button.enabled ? button.ink : raised.ink
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
        onClicked: button.pressed()
    }
    AppIconButton {
        id: plain
        objectName: button.objectName + "_icon"
        visible: !button.showLabel
        anchors.fill: parent
        symbol: button.icon
        onClicked: button.pressed()
    }
}
