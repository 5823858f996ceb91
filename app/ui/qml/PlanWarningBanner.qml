import QtQuick
import Nerovik.Ui

// The plan warnings at the top of Home: one row per warning, "Renew" to the Plans tab, and a
// close button that hides the warnings shown for the rest of the run. Takes no space without one.
Item {
    id: banner
    property var model: null
    readonly property var rows: model ? model.warnings : []
    visible: rows.length > 0
    implicitHeight: visible ? card.height + 12 : 0
    Component.onCompleted: if (model) Qt.callLater(function() { if (banner.model) banner.model.shown() })

    PxCard {
        id: card
        width: parent.width
        height: content.height + 24
        border.color: banner.model && banner.model.urgent ? "#F59E0B" : Ui.theme.divider
        Row {
            id: content
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 10
            Column {
                id: list
                width: content.width - renew.width - close.width - 2 * content.spacing
                spacing: 8
                Repeater {
                    model: banner.rows
                    Row {
                        required property var modelData
                        spacing: 10
                        width: list.width
                        AppIcon {
                            name: modelData.icon
                            size: 18
                            color: modelData.urgent ? "#F59E0B" : Ui.theme.textPrimary
                        }
                        Column {
                            width: parent.width - 28
                            spacing: 2
                            Text {
                                width: parent.width
                                text: modelData.title
                                color: Ui.theme.textPrimary
                                font.pointSize: 13 * Ui.theme.textPoints
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                            }
                            Text {
                                width: parent.width
                                text: modelData.body
                                color: Ui.theme.textSecondary
                                font.pointSize: 11.5 * Ui.theme.textPoints
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
            PxButton {
                id: renew
                anchors.verticalCenter: parent.verticalCenter
                height: 32
                label: banner.model ? banner.model.renewLabel : ""
                style: "primary"
                onTapped: banner.model.renew()
            }
            PxPressable {
                id: close
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                radius: 14
                action: function() { banner.model.dismiss() }
                AppIcon {
                    anchors.centerIn: parent
                    name: "close"
                    size: 16
                    color: Ui.theme.textTertiary
                }
            }
        }
    }
}
