import QtQuick
import Nerovik.Ui

// The connect card's text side: the status line, the title, the mode in two lines and, while
// connected, the rates with the takeover chip.
Column {
    property var model
    property real titleSize: 24
    spacing: 6
    Text {
        text: model.statusLine
        color: model.status === 2 ? "#16B364" : Ui.theme.textTertiary
        font.pointSize: 12.5 * Ui.theme.textPoints
    }
    Text {
        objectName: "statusTitle"
        width: parent.width
        text: model.statusTitle
        maximumLineCount: 2
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        color: Ui.theme.textPrimary
        font.pointSize: titleSize * Ui.theme.textPoints
        font.weight: Font.Bold
    }
    Text {
        width: parent.width
        text: model.modeText
        color: Ui.theme.textSecondary
        font.pointSize: 12.5 * Ui.theme.textPoints
        lineHeight: 1.2
    }
    Flow {
        visible: model.ratesShown
        width: parent.width
        spacing: 10
        Text {
            text: model.downRate
            color: Ui.theme.textPrimary
            font.pointSize: 13 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        Text {
            text: model.upRate
            color: Ui.theme.textPrimary
            font.pointSize: 13 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        Rectangle {
            objectName: "takeoverChip"
            readonly property color tone: model.takenOver ? "#16B364" : Ui.theme.textTertiary
            height: 22
            width: chipRow.width + 14
            radius: 11
            color: Ui.theme.tint(tone, 0.12, Ui.theme.card)
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 4
                AppIcon {
                    name: "shield"
                    size: 12
                    color: parent.parent.tone
                    opacity: model.takenOver ? 1 : 0.6
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: model.takeoverLabel
                    color: parent.parent.tone
                    font.pointSize: 11.5 * Ui.theme.textPoints
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
