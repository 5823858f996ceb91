import QtQuick
import Nerovik.Ui

Item {
    implicitHeight: 18
    PxSpinner {
        anchors.centerIn: parent
        diameter: 18
        color: Ui.theme.textPrimary
    }
}
