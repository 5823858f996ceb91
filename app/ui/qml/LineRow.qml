import QtQuick
import Nerovik.Ui

// One row of the Lines table, drawn from the table model's roles; a tap hands back the name.
Rectangle {
    id: row
    objectName: "lineRow"
    required property string name
    required property string region
    required property string subtitle
    required property string rate
    required property bool selected
    required property bool autoBadge
    required property int nameTone
    required property bool testing
    required property string latencyText
    required property string latencyUnit
    required property color latencyColour
    required property real latencyOpacity
    required property string measuredAgo
    required property string healthText
    required property color healthColour
    property bool wide: true
    // The window clears to the card colour: at rest the row has no fill of its own.
    property bool onCard: false
    // While the table scrolls, the rows passing under a still pointer take no hover fill: each
    // would fade in and out again as it goes by.
    property bool scrolling: false
    property var texts: ({})
    signal tapped(string lineName)
    // The row's texts are drawn from the font rasteriser's glyph pictures: under a software
    // renderer the default distance-field glyphs, larger and shaded per pixel, cost every frame
    // of a scroll noticeably more across a screenful of rows.
    readonly property int textRendering: Text.NativeRendering

    readonly property real rateWidth: wide ? 56 : 0
    readonly property real latencyWidth: wide ? 72 : 64
    readonly property real statusWidth: wide ? 84 : 22
    // The colour the row shows; its fill only where that is not the card colour below it.
    property color shade: selected ? Ui.theme.tint(Ui.theme.primary, Ui.theme.dark ? 0.18 : 0.09, Ui.theme.card)
                        : mouse.containsMouse && !scrolling ? Ui.theme.tint(Ui.theme.textPrimary, 0.04, Ui.theme.card)
                                              : Ui.theme.card
    Behavior on shade { ColorAnimation { duration: 200 } }
    color: onCard && Qt.colorEqual(shade, Ui.theme.card) ? "transparent" : shade

    // The divider below the row in its colour over the row's, already blended: opaque, it joins
    // the rows' single opaque batch instead of each being blended over the row every frame. The
    // table's side edges run down all rows at once (LinesPage).
    Rectangle {
        x: 16
        width: parent.width - 32
        height: 1
        anchors.bottom: parent.bottom
        color: Qt.tint(row.shade, Qt.rgba(Ui.theme.divider.r, Ui.theme.divider.g,
                                          Ui.theme.divider.b, Ui.theme.divider.a * 0.6))
    }

    // The status pill, its tint, dot and text, as one picture ("image://statuspill"): a
    // dot, a text and shapes per row would each be drawn apart in every frame of a scroll. Its
    // tint is blended over the row, so it follows the row's colour as that changes.
    Image {
        id: pill
        objectName: "statusPill"
        // Drawn at the screen's own pixels, texel for pixel: filtering would only blur it
        // between pixels mid-scroll and, under a software renderer, cost every frame.
        smooth: false
        visible: row.wide
        x: row.width - 16 - width
        anchors.verticalCenter: parent.verticalCenter
        width: 72
        height: 24
        readonly property string tint: String(Qt.rgba(row.healthColour.r, row.healthColour.g,
                                                      row.healthColour.b, 0.10)).substring(1)
        readonly property string ink: String(row.healthColour).substring(1)
        readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        source: visible ? "image://statuspill/" + tint + "/" + ink + "/" + width + "x" + height + "/"
                          + 11.5 * Ui.theme.textScale + "/" + pixelRatio + "/" + row.healthText
                        : ""
        sourceSize: Qt.size(width * pixelRatio, height * pixelRatio)
        Accessible.role: Accessible.StaticText
        Accessible.name: row.healthText
    }

    // The columns sit straight in the row (no item per column: every item of a row is walked
    // again whenever the list moves): destination from 16 to the rate, then rate, latency and
    // status, 16 from the right edge.
    readonly property real latencyRight: width - 16 - statusWidth
    RegionBadge {
        id: badge
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        code: row.region
        size: row.wide ? 26 : 34
    }
    Column {
        anchors.left: badge.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 16 + row.rateWidth + row.latencyWidth + row.statusWidth + 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Row {
            width: parent.width
            spacing: 6
            Text {
                objectName: "lineName"
                renderType: row.textRendering
                width: Math.min(implicitWidth, parent.width - (tag.active ? tag.width + 6 : 0))
                text: row.name
                elide: Text.ElideRight
                font.pointSize: 14.5 * Ui.theme.textPoints
                font.weight: Font.DemiBold
                color: row.nameTone === 0 ? Ui.theme.primary
                     : row.nameTone === 1 ? Ui.theme.textTertiary : Ui.theme.textPrimary
            }
            // Made only for the row of the automatic pick.
            Loader {
                id: tag
                active: row.autoBadge
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: PxTag {
                    text: row.texts.auto || ""
                    tagStyle: "signal"
                }
            }
        }
        Text {
            renderType: row.textRendering
            width: parent.width
            text: row.subtitle
            elide: Text.ElideRight
            color: Ui.theme.textTertiary
            font.pointSize: 12 * Ui.theme.textPoints
        }
    }
    Text {
        renderType: row.textRendering
        visible: row.wide
        x: row.latencyRight - row.latencyWidth - row.rateWidth
        width: row.rateWidth
        anchors.verticalCenter: parent.verticalCenter
        text: row.rate
        color: Ui.theme.textSecondary
        font.pointSize: 13 * Ui.theme.textPoints
    }
    // The spinner and its text, made only while the row's line is under test.
    Loader {
        active: row.testing
        visible: active
        anchors.right: parent.right
        anchors.rightMargin: 16 + row.statusWidth
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: Row {
            spacing: 4
            PxSpinner { diameter: 12; color: Ui.theme.textTertiary; anchors.verticalCenter: parent.verticalCenter }
            Text {
                renderType: row.textRendering
                text: row.texts.testing || ""
                color: Ui.theme.textTertiary
                font.pointSize: 11.5 * Ui.theme.textPoints
            }
        }
    }
    Column {
        visible: !row.testing
        anchors.right: parent.right
        anchors.rightMargin: 16 + row.statusWidth
        anchors.verticalCenter: parent.verticalCenter
        LatencyLabel {
            renderType: row.textRendering
            anchors.right: parent.right
            text: row.latencyText
            unit: row.latencyUnit
            colour: row.latencyColour
            opacity: row.latencyOpacity
            size: row.wide ? 15 : 18
        }
        Text {
            renderType: row.textRendering
            visible: row.measuredAgo !== ""
            anchors.right: parent.right
            text: row.measuredAgo
            color: Ui.theme.textTertiary
            font.pointSize: 10.5 * Ui.theme.textPoints
        }
    }
    PxDot {
        visible: !row.wide
        anchors.right: parent.right
        anchors.rightMargin: 16 + 4
        anchors.verticalCenter: parent.verticalCenter
        diameter: 8
        color: row.healthColour
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.tapped(row.name)
    }
}
