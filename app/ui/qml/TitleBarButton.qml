import QtQuick
import QtQuick.Controls
import Nerovik.Ui

PxPressable {
    id: button
    property string iconName
    property string tooltip
    width: 46
    height: 36
    radius: 0
    baseColor: Ui.theme.background
    hoverColor: Ui.theme.tint(Ui.theme.textPrimary, 0.07, Ui.theme.background)
    AppIcon {
        anchors.centerIn: parent
        name: button.iconName
        size: 11
        color: Ui.theme.textPrimary
    }
    PxToolTip {
        visible: button.hovered && button.tooltip !== ""
        text: button.tooltip
    }
}
