import QtQuick
import Nerovik.Ui

// The shared pill button, "primary" (accent fill) or "ghost" (grey fill). Taller than 38 px
// its corners stop growing at 14; up to 38 px it is a full pill. A busy button keeps its fill,
// shows a spinner and takes no taps; a disabled one fades to the text colour.
Rectangle {
    id: button
    property string label
    property string style: "primary"
    property bool busy: false
    property string iconName
    property real labelSize: 14
    property real horizontalPadding: 16
    signal tapped()

    readonly property bool tappable: enabled && !busy
    readonly property bool primary: style === "primary"
    readonly property color ink: primary ? (tappable || busy ? "white" : Ui.theme.textTertiary)
                                         : (tappable ? Ui.theme.textPrimary : Ui.theme.textTertiary)
    readonly property color fill: {
        if (primary)
            return tappable || busy ? Ui.theme.primary
                                    : Ui.theme.tint(Ui.theme.textPrimary, 0.08, Ui.theme.card)
        if (!tappable) return Ui.theme.tint(Ui.theme.textPrimary, 0.04, Ui.theme.card)
        return Ui.theme.tint(Qt.rgba(118 / 255, 118 / 255, 128 / 255, 1),
                             (Ui.theme.dark ? 61 : 31) / 255, Ui.theme.card)
    }

    implicitHeight: 36
    implicitWidth: row.implicitWidth + horizontalPadding * 2
    radius: height > 38 ? Math.min(0.3 * height + 2, 14) : height / 2
    color: !mouse.containsMouse || !tappable ? fill
         : primary ? Ui.theme.tint("white", 0.08, fill)
         : Ui.theme.tint(Ui.theme.textPrimary, 0.04, fill)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        PxSpinner {
            visible: button.busy
            diameter: 16
            color: button.ink
            anchors.verticalCenter: parent.verticalCenter
        }
        AppIcon {
            visible: !button.busy && button.iconName !== ""
            name: button.iconName
            size: 14
            color: button.ink
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: !button.busy
            text: button.label
            font.pointSize: (button.labelSize) * Ui.theme.textPoints
            font.weight: Font.DemiBold
            lineHeight: 1.2
            maximumLineCount: 2
            elide: Text.ElideRight
            color: button.ink
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.tappable
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
}
