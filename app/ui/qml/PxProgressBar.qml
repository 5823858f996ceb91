import QtQuick
import Nerovik.Ui

// A 6 px track with a fill of the clamped fraction in the last of the given colours.
Rectangle {
    id: bar
    property real fraction: 0
    property var colors: [Ui.theme.primary]
    readonly property real shown: Math.max(0, Math.min(1, fraction))
    height: 6
    radius: 3
    color: Ui.theme.tint("#8C8CA0", 0.15, Ui.theme.card)
    Rectangle {
        objectName: "fill"
        visible: bar.shown > 0
        width: bar.width * bar.shown
        height: bar.height
        radius: 3
        color: bar.colors[bar.colors.length - 1]
    }
}
