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
            font.pixelSize: wide ? 26 : 30
            font.weight: Font.Bold
            font.letterSpacing: -0.3
        }
        Text {
            visible: wide && subtitle !== ""
            text: subtitle
            color: Ui.theme.textTertiary
            font.pixelSize: 12.5
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
