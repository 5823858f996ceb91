import QtQuick
import Nerovik.Ui

// The current line's region on the map under the line tile. The map is one picture from the
// app's "regionmap" image provider; while the panel is resized the last picture is stretched and
// a new one is asked for 180 ms after the last change.
Item {
    id: panel
    objectName: "lineMapPanel"
    property var line: ({})
    property real inset: 12
    // Corner radii: top left, top right, bottom right, bottom left.
    property var corners: [0, 0, 0, 0]
    signal tileTapped()

    // The size the picture was made for: follows the panel at once the first time, then 180 ms
    // after the last change (the picture is stretched meanwhile). The region and the theme
    // change the picture at once.
    property size pictureSize: Qt.size(0, 0)
    readonly property size wantedSize: Qt.size(Math.round(width), Math.round(height))
    onWantedSizeChanged: {
        if (pictureSize.width > 0 && pictureSize.height > 0) resize.restart()
        else pictureSize = wantedSize
    }
    Component.onCompleted: pictureSize = wantedSize
    Timer {
        id: resize
        interval: 180
        onTriggered: panel.pictureSize = panel.wantedSize
    }
    readonly property string picture: (line.present ? line.region : "") + "/"
                                      + pictureSize.width + "x" + pictureSize.height + "/"
                                      + (68 + inset) + "/" + (Ui.theme.dark ? "dark" : "light")
                                      + "/" + corners.join(",") + "/"
                                      + (Ui.texts.locale.startsWith("en") ? "en" : "zh")

    Image {
        objectName: "regionMap"
        anchors.fill: parent
        visible: panel.width > 0 && panel.height > 0
        source: panel.pictureSize.width > 0 && panel.pictureSize.height > 0
                ? "image://regionmap/" + panel.picture : ""
        fillMode: Image.Stretch
        cache: false
    }
    CurrentLineTile {
        x: panel.inset
        y: panel.inset
        width: panel.width - 2 * panel.inset
        plain: true
        line: panel.line
        onTapped: panel.tileTapped()
    }
}
