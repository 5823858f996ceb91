import QtQuick
import Nerovik.Ui

// Callers pass 99 for larger counts.
Rectangle {
    property int count: 0
    height: 18
    width: Math.max(20, label.implicitWidth + 12)
    radius: 9
    color: Ui.theme.primary
    Text {
        id: label
        anchors.centerIn: parent
        text: parent.count
        color: "#FBFBFC"
        font.pointSize: (11) * Ui.theme.textPoints
        font.weight: Font.DemiBold
    }
}
