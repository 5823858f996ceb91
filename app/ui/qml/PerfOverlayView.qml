import QtQuick
import Nerovik.Ui

// The performance overlay: the frames per second and the last frame's time while recording.
Rectangle {
    id: overlay
    width: 150
    height: 44
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.7)
    property int frames: 0
    property real lastFrameMs: 0
    property real lastStamp: 0
    property int fps: 0

    Text {
        anchors.centerIn: parent
        color: "white"
        font.pointSize: (12) * 0.75  // px at 96 dpi
        text: overlay.fps + " fps  " + overlay.lastFrameMs.toFixed(1) + " ms"
    }
    FrameAnimation {
        running: overlay.visible
        onTriggered: {
            overlay.frames++
            overlay.lastFrameMs = frameTime * 1000
        }
    }
    Timer {
        interval: 1000
        repeat: true
        running: overlay.visible
        onTriggered: {
            overlay.fps = overlay.frames
            overlay.frames = 0
        }
    }
}
