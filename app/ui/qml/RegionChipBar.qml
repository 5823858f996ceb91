import QtQuick
import Nerovik.Ui

// The region chips in one horizontally scrolling row: "All", then each region with its count.
// The wheel scrolls the row sideways in the wide layout.
ListView {
    id: bar
    objectName: "regionChipBar"
    property var chips: []
    property bool compact: false
    signal chosen(string code)
    orientation: ListView.Horizontal
    spacing: 8
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: chips
    delegate: Rectangle {
        objectName: "regionChip"
        required property var modelData
        height: bar.compact ? 28 : 34
        y: (bar.height - height) / 2
        width: chipRow.width + 22
        radius: height / 2
        color: modelData.selected ? Ui.theme.primary : Ui.theme.card
        border.width: modelData.selected ? 0 : 1
        border.color: Ui.theme.divider
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
            RegionBadge {
                visible: modelData.code !== "all"
                code: modelData.code
                size: bar.compact ? 18 : 20
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: modelData.label
                color: modelData.selected ? "white" : Ui.theme.textPrimary
                font.pointSize: 13 * Ui.theme.textPoints
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: modelData.count
                color: modelData.selected ? Qt.rgba(1, 1, 1, 0.8) : Ui.theme.textTertiary
                font.pointSize: 12 * Ui.theme.textPoints
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.chosen(modelData.code)
        }
    }
    WheelHandler {
        enabled: bar.compact
        orientation: Qt.Vertical | Qt.Horizontal
        onWheel: function(event) {
            const delta = event.angleDelta.x !== 0 ? event.angleDelta.x : event.angleDelta.y
            const target = Math.max(0, Math.min(bar.contentWidth - bar.width, bar.contentX - delta))
            if (target !== bar.contentX) {
                scroll.to = target
                scroll.restart()
            }
        }
    }
    NumberAnimation {
        id: scroll
        target: bar
        property: "contentX"
        duration: 120
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1]
    }
}
