import QtQuick
import Nerovik.Ui

// A region's flag `size` wide (made even, 3:4 high, corners of 5 from 30 px, else 3); a code
// without a picture shows its first two letters, no code a globe. The pictures come from the
// app's "flags" image provider; `flagCodes` names the codes that have one.
Rectangle {
    id: badge
    property string code
    property real size: 26
    readonly property int flagWidth: 2 * Math.round(size / 2)
    readonly property int flagHeight: Math.round(flagWidth * 3 / 4)
    readonly property bool pictured: typeof flagCodes !== "undefined"
                                     && flagCodes.indexOf(code.toLowerCase()) >= 0
    width: flagWidth
    height: flagHeight
    radius: flagWidth >= 30 ? 5 : 3
    // A drawn flag is opaque and has these corners itself, so it hides the frame: the frame is left
    // out then, which spares every row of the Lines table a blended shape per frame.
    readonly property bool flagShown: flag.status === Image.Ready
    color: flagShown ? "transparent" : Ui.theme.card
    border.width: flagShown ? 0 : 0.5
    border.color: Ui.theme.divider

    Image {
        id: flag
        objectName: "flagImage"
        // Rasterised at its drawn size: on a screen of one pixel per point it is drawn texel for
        // pixel, where filtering would only blur it between pixels mid-scroll and, under a
        // software renderer, cost every frame of a scroll.
        smooth: Screen.devicePixelRatio !== 1
        anchors.fill: parent
        source: badge.pictured ? "image://flags/" + badge.code.toLowerCase() + "/"
                                 + badge.flagWidth + "x" + badge.flagHeight : ""
        sourceSize: Qt.size(badge.flagWidth, badge.flagHeight)
    }
    // Made only for a code without a picture: the flags' rows of a long list then keep two items
    // each.
    Loader {
        active: !badge.pictured
        visible: active
        anchors.centerIn: parent
        sourceComponent: badge.code === "" ? globe : letters
    }
    Component {
        id: letters
        Text {
            text: badge.code.substring(0, 2).toUpperCase()
            color: Ui.theme.textSecondary
            font.pointSize: badge.flagHeight * 0.52 * Ui.theme.textPoints
            font.weight: Font.Bold
        }
    }
    Component {
        id: globe
        AppIcon {
            name: "public"
            size: badge.flagHeight * 0.62
            color: Ui.theme.textTertiary
        }
    }
}
