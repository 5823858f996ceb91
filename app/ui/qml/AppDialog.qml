import QtQuick
import QtQuick.Controls
import Nerovik.Ui

// The modal dialog frame: a transparent barrier (dialogs do not dim the page), a rounded
// surface at most `maxWidth` wide and 40 px shorter than the window, its content scrolling.
Item {
    id: dialog
    property real maxWidth: 360
    property real padding: 22
    property bool dismissible: true
    property Component content
    signal closed()
    anchors.fill: parent
    // Where the covered area starts in the window: the shell's dialogs cover it below the title
    // bar, and a dialog sits in the middle of the window, not of that area. Read again whenever
    // the area changes size.
    readonly property point origin: {
        dialog.width
        dialog.height
        return dialog.mapToItem(null, 0, 0)
    }

    Rectangle {
        anchors.fill: parent
        color: Ui.theme.barrier
        MouseArea {
            anchors.fill: parent
            onClicked: if (dialog.dismissible) dialog.closed()
        }
    }
    Rectangle {
        id: frame
        objectName: "dialogFrame"
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: dialog.Window.width > 0
                                        ? dialog.Window.width / 2 - dialog.origin.x - dialog.width / 2 : 0
        anchors.verticalCenterOffset: dialog.Window.height > 0
                                      ? dialog.Window.height / 2 - dialog.origin.y - dialog.height / 2 : 0
        width: Math.min(dialog.maxWidth, dialog.width - 40)
        height: Math.min(loader.implicitHeight + dialog.padding * 2, dialog.height - 40)
        radius: 22
        color: Ui.theme.surface
        border.width: 1
        border.color: Ui.theme.divider
        Behavior on color { ColorAnimation { duration: 200 } }
        MouseArea { anchors.fill: parent }
        Flickable {
            id: scroller
            anchors.fill: parent
            anchors.margins: dialog.padding
            contentHeight: loader.implicitHeight
            clip: true
            SmoothWheelScroll { target: scroller }
            Loader {
                id: loader
                width: scroller.width
                sourceComponent: dialog.content
            }
        }
    }
}
