import QtQuick
import Nerovik.Ui

// The sign-in page's globe: a tinted sphere with turning meridians; it has no controls.
Item {
    id: globe
    property real size: 200
    width: size
    height: size
    readonly property color tint: Ui.theme.dark ? "#4F8DFF" : "#2F8CFF"
    property real turn: 0
    NumberAnimation on turn {
        from: 0
        to: 1
        duration: 24000
        loops: Animation.Infinite
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(globe.tint.r, globe.tint.g, globe.tint.b, 0.22) }
            GradientStop { position: 1; color: Qt.rgba(globe.tint.r, globe.tint.g, globe.tint.b, 0.06) }
        }
        border.width: 1
        border.color: Qt.rgba(globe.tint.r, globe.tint.g, globe.tint.b, 0.45)
    }
    Repeater {
        model: 3
        Rectangle {
            // A meridian seen from the side: an ellipse whose width follows its turn.
            readonly property real phase: (globe.turn + index / 3) % 1
            anchors.centerIn: parent
            height: globe.size
            width: Math.max(1, globe.size * Math.abs(Math.cos(phase * Math.PI)))
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(globe.tint.r, globe.tint.g, globe.tint.b, 0.35)
        }
    }
    Repeater {
        model: [0.25, 0.5, 0.75]
        Rectangle {
            // A parallel: a thin band across the sphere at its height.
            readonly property real offset: (modelData - 0.5) * globe.size
            anchors.horizontalCenter: parent.horizontalCenter
            y: modelData * globe.size
            width: 2 * Math.sqrt(Math.max(0, globe.size * globe.size / 4 - offset * offset))
            height: 1
            color: Qt.rgba(globe.tint.r, globe.tint.g, globe.tint.b, 0.35)
        }
    }
}
