import QtQuick
import Nerovik.Ui

// The busy spinner: an arc turning once a second.
Item {
    id: spinner
    property real diameter: 16
    property color color: Ui.theme.textPrimary
    width: diameter
    height: diameter

    Canvas {
        id: canvas
        anchors.fill: parent
        property real angle: 0
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = spinner.color
            ctx.lineWidth = Math.max(1.5, spinner.diameter / 9)
            ctx.lineCap = "round"
            ctx.beginPath()
            const r = spinner.diameter / 2 - ctx.lineWidth
            ctx.arc(width / 2, height / 2, r, angle, angle + Math.PI * 1.4)
            ctx.stroke()
        }
        // Only while shown: a hidden spinner (one sits in every line row) would otherwise keep
        // the window drawing a frame after frame.
        NumberAnimation on angle {
            running: spinner.visible
            from: 0
            to: Math.PI * 2
            duration: 1000
            loops: Animation.Infinite
        }
        onAngleChanged: requestPaint()
    }
}
