import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// "Showing saved data" after a failed refresh, with the reason and a retry link.
Item {
    id: banner
    property string reason
    signal retry()
    implicitHeight: card.height + 12

    PxCard {
        id: card
        width: banner.width
        height: row.implicitHeight + 16
        RowLayout {
            id: row
            x: 12
            y: 8
            width: card.width - 24
            spacing: 8
            AppIcon {
                name: "error"
                size: 12
                color: Ui.theme.textTertiary
            }
            Text {
                Layout.fillWidth: true
                text: Ui.texts.staleDataPrefix + banner.reason
                wrapMode: Text.Wrap
                color: Ui.theme.textSecondary
                font.pointSize: 12 * Ui.theme.textPoints
                lineHeight: 1.4
            }
            PxLinkButton {
                label: Ui.texts.retry
                iconName: "sync"
                fontSize: 12.5
                onTapped: banner.retry()
            }
        }
    }
}
