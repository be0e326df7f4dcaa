// The row of tag chips, "All" first; with `arrows`, arrow buttons and faded
// edges while the row is wider than its room. Selection and arrows come
// from the TagFilterModel.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: row
    objectName: "tagFilterRow"
    required property QtObject filter
    property bool arrows: true
    readonly property bool leftArrow: row.arrows && row.filter.showLeftArrow
    readonly property bool rightArrow: row.arrows && row.filter.showRightArrow
    width: parent ? parent.width : 0
    height: 50

    function updateArrows() {
        if (row.arrows)
            row.filter.updateScrollButtons(Math.max(0, chips.contentWidth - chips.width), chips.contentX,
                                           row.visible && chips.width > 0)
    }
    function scrollTo(x) {
        scroller.stop()
        scroller.to = x
        scroller.start()
    }

    Row {
        anchors.fill: parent
        visible: row.filter.showChips
        Item {
            visible: row.leftArrow
            width: 40
            height: row.height
            AppIconButton {
                objectName: "tagScrollLeft"
                anchors.centerIn: parent
                symbol: "chevron_left"
                onClicked: row.scrollTo(row.filter.leftTarget(chips.contentX))
            }
        }
        Item {
            width: row.width - (row.leftArrow ? 40 : 0) - (row.rightArrow ? 48 : 0)
            height: row.height
            Flickable {
                id: chips
                objectName: "tagChips"
                anchors.fill: parent
                contentWidth: chipRow.width + 16
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                clip: true
                onContentXChanged: row.updateArrows()
                onWidthChanged: row.updateArrows()
                onContentWidthChanged: row.updateArrows()
                Row {
                    id: chipRow
                    x: 8
                    height: chips.height
                    spacing: 4
                    Repeater {
                        model: row.filter.chips
                        TagChip {
                            objectName: "tagChip_" + modelData.text
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                            selected: modelData.selected
                            onClicked: row.filter.tapChip(index)
                        }
                    }
                }
            }
            // Faded edges: the page colour over the outer 5 % on a side with an arrow.
            Rectangle {
                objectName: "tagFadeLeft"
                visible: row.leftArrow
                anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                width: parent.width * 0.05
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: theme.surface }
                    GradientStop { position: 1; color: Qt.rgba(theme.surface.r, theme.surface.g, theme.surface.b, 0) }
                }
            }
            Rectangle {
                objectName: "tagFadeRight"
                visible: row.rightArrow
                anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
                width: parent.width * 0.05
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(theme.surface.r, theme.surface.g, theme.surface.b, 0) }
                    GradientStop { position: 1; color: theme.surface }
                }
            }
        }
        Item {
            visible: row.rightArrow
            width: 48
            height: row.height
            AppIconButton {
                objectName: "tagScrollRight"
                anchors.centerIn: parent
                symbol: "chevron_right"
                onClicked: row.scrollTo(row.filter.rightTarget(chips.contentX, Math.max(0, chips.contentWidth - chips.width)))
            }
        }
    }
    NumberAnimation {
        id: scroller
        target: chips
        property: "contentX"
        duration: row.filter.scrollMs
        easing.type: Easing.OutCubic
    }
    onVisibleChanged: row.updateArrows()
    Component.onCompleted: Qt.callLater(row.updateArrows)
}
