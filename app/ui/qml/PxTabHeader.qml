import QtQuick
import Nerovik.Ui

// A tab page's title bar.
Item {
    property string title
    property string subtitle
    property bool wide: true
    height: wide ? 52 : 60
    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14
        Text {
            text: title
            color: Ui.theme.textPrimary
            font.pointSize: (wide ? 26 : 30) * Ui.theme.textPoints
            font.weight: Font.Bold
            font.letterSpacing: -0.3
        }
        Text {
            visible: wide && subtitle !== ""
            text: subtitle
            color: Ui.theme.textTertiary
            font.pointSize: (12.5) * Ui.theme.textPoints
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
