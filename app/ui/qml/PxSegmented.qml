import QtQuick
import Nerovik.Ui

// A segmented choice; the indicator sits under the selected item (none when nothing matches).
Rectangle {
    id: control
    property var items: []          // each { value, label }
    property var selected
    property var changeHandler: null
    readonly property int index: {
        for (let i = 0; i < items.length; ++i)
            if (items[i].value === selected) return i
        return -1
    }
    // -1 is the left end, 1 the right end.
    readonly property real alignment: items.length < 2 ? 0 : 2 * index / (items.length - 1) - 1
    radius: 10
    color: Ui.theme.tint(Qt.rgba(118 / 255, 118 / 255, 128 / 255, 1), Ui.theme.dark ? 0.24 : 0.12,
                         Ui.theme.card)
    implicitHeight: cells.implicitHeight + 4
    implicitWidth: cells.implicitWidth + 4

    Rectangle {
        objectName: "indicator"
        visible: control.index >= 0
        width: (control.width - 4) / Math.max(1, control.items.length)
        height: control.height - 4
        y: 2
        x: 2 + (control.width - 4 - width) * (control.alignment + 1) / 2
        radius: 8
        color: Ui.theme.dark ? "#3A3A40" : "white"
    }
    Row {
        id: cells
        x: 2
        y: 2
        Repeater {
            model: control.items
            Item {
                required property var modelData
                width: (control.width - 4) / Math.max(1, control.items.length)
                implicitWidth: label.implicitWidth + 28
                implicitHeight: label.implicitHeight + 12
                height: control.height - 4
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: modelData.label
                    font.pointSize: 13 * Ui.theme.textPoints
                    font.weight: Font.Medium
                    color: modelData.value === control.selected ? Ui.theme.textPrimary
                                                                : Ui.theme.textSecondary
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: control.changeHandler !== null
                    onClicked: control.changeHandler(modelData.value)
                }
            }
        }
    }
}
