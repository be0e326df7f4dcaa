// "Step: 2/3" in a small badge.
import QtQuick
import App

Rectangle {
    id: badge
    property int totalSteps: 1
    property int currentStep: 1
    readonly property string text: WidgetRules.stepsText(currentStep, totalSteps)
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: theme.surfaceContainer
    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        color: theme.onSurface
        font.pixelSize: 12
    }
}
