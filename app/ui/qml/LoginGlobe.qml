import QtQuick
import Nerovik.Ui

// The sign-in page's globe: the animated earth, drawn in a box twice the globe's size wide and
// 9/16 of that high, centred on it, through one fixed colour matrix for each theme. It has no
// controls.
Item {
    id: globe
    property real size: 200
    width: size
    height: size

    // Light: the pale land deepened towards the brand blue, to stand out on the light page.
    readonly property var lightMatrix: [
        0.70, 0, 0, 0, 0,
        0, 0.80, 0, 0, 0,
        0, 0, 0.95, 0, 0,
        0, 0, 0, 0.90, 0
    ]
    // Dark: the dark look's warm greys cooled to a muted blue and softened on the dark page.
    readonly property var darkMatrix: [
        0.42, 0, 0, 0, 0,
        0, 0.55, 0, 0, 0,
        0, 0, 0.80, 0, 0,
        0, 0, 0, 0.70, 0
    ]

    // The globe's sphere: 3/4 of the animation's height.
    readonly property real sphere: globe.size * 9 / 8 * 3 / 4

    // The globe's sea: the animation draws only the land, on its circle.
    Rectangle {
        anchors.centerIn: parent
        width: globe.sphere
        height: width
        radius: width / 2
        color: Ui.theme.dark ? Qt.rgba(0.24, 0.56, 0.97, 0.08) : Qt.rgba(0.18, 0.55, 1, 0.07)
    }

    EarthAnimationView {
        objectName: "earthView"
        anchors.centerIn: parent
        width: globe.size * 2
        height: width * 9 / 16
        dark: Ui.theme.dark
        clipDiameter: globe.sphere
        colourMatrix: Ui.theme.dark ? globe.darkMatrix : globe.lightMatrix
    }
}
