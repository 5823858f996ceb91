import QtQuick
import Nerovik.Ui

// A tinted text tag: the colour at 13 % over the surface, the text in the colour itself.
Rectangle {
    property string text
    property color tagColor: Ui.theme.primary
    radius: 6
    color: Ui.theme.tint(tagColor, 0.13, Ui.theme.surface)
    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 4
    Text {
        id: label
        anchors.centerIn: parent
        text: parent.text
        color: parent.tagColor
        font.pointSize: 11.5 * Ui.theme.textPoints
        font.weight: Font.Medium
    }
}
