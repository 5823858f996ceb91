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
