import QtQuick
import Nerovik.Ui

// The shared button: "primary" (filled blue) or "ghost" (outlined).
Rectangle {
    id: button
    property string label
    property string style: "primary"
    property bool busy: false
    property string iconName
    property real labelSize: 14
    property real horizontalPadding: 16
    signal tapped()

    implicitHeight: 36
    implicitWidth: row.implicitWidth + horizontalPadding * 2
    radius: height / 2
    color: style === "primary" ? (mouse.containsMouse ? Ui.theme.tint(Ui.theme.primary, 0.9, Ui.theme.card)
                                                      : Ui.theme.primary)
                               : (mouse.containsMouse ? Ui.theme.surfaceAlt : Ui.theme.card)
    border.width: style === "primary" ? 0 : 1
    border.color: Ui.theme.divider

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        PxSpinner {
            visible: button.busy
            diameter: 12
            color: button.style === "primary" ? "white" : Ui.theme.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        AppIcon {
            visible: !button.busy && button.iconName !== ""
            name: button.iconName
            size: 14
            color: button.style === "primary" ? "white" : Ui.theme.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.label
            font.pointSize: (button.labelSize) * 0.75  // px at 96 dpi
            font.weight: Font.DemiBold
            color: button.style === "primary" ? "white" : Ui.theme.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: !button.busy
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
}
