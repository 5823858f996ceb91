import QtQuick
import Nerovik.Ui

AppLogoItem {
    property real size: 56
    width: size
    height: size
    ink: Ui.theme.textPrimary
    accent: Ui.theme.primary
}
