import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// Home's strip for a failed subscription refresh: the error and "Retry", which spins and takes
// no taps while the refresh runs. Takes no space without an error.
Item {
    id: strip
    property var model: null
    visible: model !== null && model.shown
    implicitHeight: visible ? card.height : 0

    PxCard {
        id: card
        width: strip.width
        height: row.implicitHeight + 20
        border.color: Ui.theme.primary
        RowLayout {
            id: row
            x: 14
            y: 10
            width: card.width - 28
            spacing: 10
            AppIcon {
                name: "error"
                size: 18
                color: Ui.theme.primary
            }
            Text {
                objectName: "subscriptionErrorText"
                Layout.fillWidth: true
                text: strip.model ? strip.model.text : ""
                wrapMode: Text.Wrap
                color: Ui.theme.textPrimary
                font.pointSize: 12.5 * Ui.theme.textPoints
                lineHeight: 1.4
            }
            PxLinkButton {
                objectName: "subscriptionErrorRetry"
                label: Ui.texts.retry
                iconName: "sync"
                busy: strip.model ? strip.model.busy : false
                onTapped: strip.model.retry()
            }
        }
    }
}
