import QtQuick
import Nerovik.Ui

// A named glyph drawn at 1.3 x size, centred in a size x size box that it may overflow.
Item {
    id: icon
    property string name
    property real size: 18
    property color color: Ui.theme.textPrimary
    implicitWidth: size
    implicitHeight: size

    AppIconGlyph {
        anchors.centerIn: parent
        width: icon.size * 1.3
        height: icon.size * 1.3
        name: icon.name
        color: icon.color
    }
}
