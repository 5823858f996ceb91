import QtQuick
import Nerovik.Ui

// The newest notice on Home: a "Notices" badge and its title in one tappable row. `title` is
// empty (and the strip takes no space) while there is no loaded notice.
Item {
    id: strip
    property bool shown: false
    property string title
    signal tapped()
    visible: shown
    implicitHeight: visible ? card.height : 0

    PxCard {
        id: card
        width: strip.width
        height: row.height + 16
        clip: true
        PxPressable {
            anchors.fill: parent
            radius: card.radius
            action: function() { strip.tapped() }
        }
        Row {
            id: row
            x: 10
            y: 8
            width: card.width - 18
            spacing: 10
            Rectangle {
                id: badge
                anchors.verticalCenter: parent.verticalCenter
                width: badgeRow.width + 12
                height: badgeRow.height + 4
                radius: 6
                color: Ui.theme.tint(Ui.theme.primary, 0.12, Ui.theme.card)
                Row {
                    id: badgeRow
                    x: 5
                    y: 2
                    spacing: 4
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "campaign"
                        size: 12
                        color: Ui.theme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Ui.texts.tabNotices
                        color: Ui.theme.primary
                        font.pointSize: 11.5 * Ui.theme.textPoints
                        font.weight: Font.Medium
                        lineHeight: 1.2
                    }
                }
            }
            Text {
                objectName: "latestNoticeTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - badge.width - chevron.width - 16
                text: strip.title
                color: Ui.theme.textPrimary
                font.pointSize: 13 * Ui.theme.textPoints
                lineHeight: 1.2
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppIcon {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron_right"
                size: 12
                color: Ui.theme.textTertiary
            }
        }
    }
}
