import QtQuick
import Nerovik.Ui

// The performance overlay: the window's frames in the last second and the last frame's times
// (build: the scene's sync, raster: its render, total: frame start to swap), from the timings the
// recorder takes.
Rectangle {
    id: overlay
    objectName: "perfOverlay"
    width: 190
    height: column.implicitHeight + 16
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.7)

    Column {
        id: column
        x: 10
        y: 8
        spacing: 2
        Text {
            objectName: "perfFps"
            color: "white"
            font.pointSize: (12) * Ui.theme.textPoints
            text: Ui.perf.fps + " fps  " + Ui.perf.totalMs.toFixed(1) + " ms"
        }
        Text {
            objectName: "perfTimes"
            color: "white"
            font.pointSize: (11) * Ui.theme.textPoints
            text: "build " + Ui.perf.buildMs.toFixed(1) + "  raster " + Ui.perf.rasterMs.toFixed(1)
        }
    }
}
