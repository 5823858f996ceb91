import QtQuick
import Nerovik.Ui

// The navigation's background in a box of the navigation's size: the page background around
// the panel, and the panel, a hairline-edged fill with rounded ends. Without `ends` it is the
// part between them: the page background beside the panel and the panel's fill with its edges,
// the same all the way down.
Item {
    id: backdrop
    property bool ends: true
    readonly property real panelX: 14
    readonly property real panelY: 4
    readonly property real panelBelow: 14  // the page background below the panel
    readonly property real panelWidth: width - panelX - 4
    readonly property real panelHeight: height - panelY - panelBelow
    readonly property real radius: 24
    readonly property color edge: Qt.tint(Ui.theme.background, Ui.theme.hairline)

    // The page background under the panel's border and its rounded corners; the panel's own
    // fill covers the rest.
    Rectangle {
        width: backdrop.panelX + 2
        height: backdrop.height
        color: Ui.theme.background
    }
    Rectangle {
        x: backdrop.panelX + backdrop.panelWidth - 2
        width: backdrop.width - x
        height: backdrop.height
        color: Ui.theme.background
    }
    Rectangle {
        visible: backdrop.ends
        width: backdrop.width
        height: backdrop.panelY + backdrop.radius + 2
        color: Ui.theme.background
    }
    Rectangle {
        visible: backdrop.ends
        y: backdrop.panelY + backdrop.panelHeight - backdrop.radius - 2
        width: backdrop.width
        height: backdrop.height - y
        color: Ui.theme.background
    }

    // The rounded ends, each its band of the whole rounded shape; between them an opaque fill
    // with the border already blended over the page background beside it.
    Repeater {
        model: backdrop.ends ? 2 : 0  // the top end, the bottom end
        Item {
            required property int index
            x: backdrop.panelX
            y: backdrop.panelY + (index === 0 ? 0 : backdrop.panelHeight - height)
            width: backdrop.panelWidth
            height: backdrop.radius
            clip: true
            Rectangle {
                y: index === 0 ? 0 : -(backdrop.panelHeight - backdrop.radius)
                width: backdrop.panelWidth
                height: backdrop.panelHeight
                radius: backdrop.radius
                color: Ui.theme.midColor
                border.width: 1
                border.color: Ui.theme.hairline
            }
        }
    }
    Rectangle {
        x: backdrop.panelX
        y: backdrop.ends ? backdrop.panelY + backdrop.radius : 0
        width: backdrop.panelWidth
        height: backdrop.ends ? backdrop.panelHeight - 2 * backdrop.radius : backdrop.height
        color: Ui.theme.midColor
        Rectangle { width: 1; height: parent.height; color: backdrop.edge }
        Rectangle { x: parent.width - 1; width: 1; height: parent.height; color: backdrop.edge }
    }
}
