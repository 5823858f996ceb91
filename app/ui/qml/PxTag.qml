import QtQuick
import Nerovik.Ui

// A small tag: "solid" white on blue, "signal" blue on pale blue, "muted" grey.
Rectangle {
    property string text
    property string tagStyle: "muted"
    property real fontSize: 11
    radius: 6
    color: tagStyle === "solid" ? Ui.theme.primary
         : tagStyle === "signal" ? Ui.theme.tint(Ui.theme.primary, 0.12, Ui.theme.card)
         : Ui.theme.tint(Ui.theme.textPrimary, 0.05, Ui.theme.card)
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    Text {
        id: label
        anchors.centerIn: parent
        text: parent.text
        font.pointSize: parent.fontSize * Ui.theme.textPoints
        font.weight: Font.DemiBold
        color: parent.tagStyle === "solid" ? "white"
             : parent.tagStyle === "signal" ? Ui.theme.primary : Ui.theme.textTertiary
    }
}
