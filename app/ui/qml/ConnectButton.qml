import QtQuick
import QtQuick.Controls
import Nerovik.Ui

// The round connect button. Blue while connected, pale (light) or slate (dark) otherwise, with a
// 2 px border and an 8 px glow ring. While connecting the spinner arc stands at the top: the
// app reduces motion, so it does not turn. It reacts only while enabled; hovering it for 600 ms
// shows `tooltip`.
Item {
    id: button
    objectName: "connectButton"
    property int status: 0  // 0 off, 1 connecting, 2 on
    property bool connecting: false
    property bool notReady: false
    property real diameter: 124
    property string tooltip
    readonly property bool on: status === 2
    readonly property bool busy: status === 1 || connecting
    readonly property bool ready: !connecting && !notReady
    readonly property color fill: on ? "#FF3E8EF7" : Ui.theme.dark ? "#FF1F2733" : "#FFE3EEFF"
    readonly property color iconColour: on ? "#FFFFFFFF" : "#FF3E8EF7"
    signal pressed()
    width: diameter
    height: diameter

    Rectangle {  // the glow ring
        anchors.centerIn: parent
        width: button.diameter + 16
        height: width
        radius: width / 2
        color: button.on ? "#243E8EF7" : Ui.theme.dark ? "#145AA0FF" : "#123E8EF7"
    }
    Rectangle {
        objectName: "connectCircle"
        anchors.fill: parent
        radius: width / 2
        color: mouse.containsMouse && button.ready ? Ui.theme.tint(button.iconColour, 0.06, button.fill)
                                                   : button.fill
        border.width: 2
        border.color: Ui.theme.tint(button.on ? "#FFFFFF" : Ui.theme.dark ? "#5AA0FF" : "#3E8EF7",
                                    button.on ? 0.6 : Ui.theme.dark ? 0.4 : 0.35, button.fill)
    }
    AppIcon {
        anchors.centerIn: parent
        name: "power_settings_new"
        size: button.diameter * 0.37 / 1.3  // the glyph is drawn at 1.3 x its box
        color: button.iconColour
    }
    ProgressArcPainter {
        objectName: "connectSpinner"
        visible: button.busy
        anchors.centerIn: parent
        width: button.diameter + 10
        height: width
        progress: 0
    }
    MouseArea {
        id: mouse
        objectName: "connectArea"
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.ready
        cursorShape: Qt.PointingHandCursor
        onClicked: button.pressed()
    }
    // Also while disabled: the tip says why a press does nothing.
    HoverHandler { id: hover }
    PxToolTip {
        visible: hover.hovered && button.tooltip !== ""
        text: button.tooltip
        delay: 600
    }
}
