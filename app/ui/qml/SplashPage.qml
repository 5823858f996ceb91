import QtQuick
import Nerovik.Ui

WindowFrame {
    Column {
        anchors.centerIn: parent
        AppLogo {
            size: 56
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item { width: 1; height: 16 }
        Text {
            text: Ui.texts.productName
            color: Ui.theme.textPrimary
            font.pointSize: (24) * Ui.theme.textPoints
            font.weight: Font.Bold
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item { width: 1; height: 22 }
        PxSpinner {
            diameter: 16
            color: Ui.theme.textPrimary
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
