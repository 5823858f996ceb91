import QtQuick
import Nerovik.Ui

// The about dialog: logo, name and version, the core it runs on, the website and "Got it".
Column {
    id: about
    objectName: "aboutDialog"
    property var texts
    signal visitWebsite()
    signal gotIt()
    spacing: 14

    Row {
        spacing: 12
        Rectangle {
            width: 46
            height: 46
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Ui.theme.divider
            AppLogo {
                anchors.centerIn: parent
                size: 28
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                objectName: "aboutTitle"
                text: "Nerovik " + about.texts.version
                color: Ui.theme.textPrimary
                font.pointSize: 16 * Ui.theme.textPoints
                font.weight: Font.Bold
            }
            Text {
                text: about.texts.powered
                color: Ui.theme.textSecondary
                font.pointSize: 12.5 * Ui.theme.textPoints
            }
        }
    }
    PxPressable {
        objectName: "aboutVisit"
        width: visitRow.width + 12
        height: 30
        baseColor: Ui.theme.surface
        action: function() { about.visitWebsite() }
        Row {
            id: visitRow
            x: 6
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            AppIcon {
                name: "open_in_new"
                size: 14
                color: Ui.theme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: about.texts.visit
                color: Ui.theme.primary
                font.pointSize: 13 * Ui.theme.textPoints
                font.weight: Font.Medium
            }
        }
    }
    PxButton {
        objectName: "aboutGotIt"
        anchors.right: parent.right
        height: 36
        labelSize: 12.5
        label: about.texts.gotIt
        onTapped: about.gotIt()
    }
}
