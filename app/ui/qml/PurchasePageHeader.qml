import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The header of a page pushed over the shell by a purchase: a back button and the title.
RowLayout {
    id: header
    property string title
    property bool backShown: true
    signal back()
    spacing: 8

    PxPressable {
        visible: header.backShown
        implicitWidth: 32
        implicitHeight: 32
        radius: 16
        action: () => header.back()
        AppIcon { anchors.centerIn: parent; name: "arrow_back"; size: 20; color: Ui.theme.textPrimary }
    }
    Text {
        Layout.fillWidth: true
        text: header.title
        elide: Text.ElideRight
        color: Ui.theme.textPrimary
        font.pointSize: 20 * Ui.theme.textPoints
        font.weight: Font.Bold
    }
}
