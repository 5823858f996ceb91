import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

PxPressable {
    id: item
    property string iconName
    property string label
    property bool selected: false
    default property alias trailing: trailingBox.data
    height: 40
    radius: 12
    baseColor: Ui.theme.midColor
    hoverColor: selected ? Ui.theme.midColor : Ui.theme.tint(Ui.theme.textPrimary, 0.04, Ui.theme.midColor)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        AppIcon {
            name: item.iconName
            size: 17
            color: item.selected ? Ui.theme.primary : Ui.theme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: item.label
            elide: Text.ElideRight
            font.pointSize: (14) * Ui.theme.textPoints
            font.weight: Font.Medium
            color: item.selected ? Ui.theme.textPrimary : Ui.theme.textSecondary
        }
        Item {
            id: trailingBox
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
