import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The Orders page: one card of rows, newest first; a pending order offers Cancel and Continue
// to pay; tapping a row opens its details.
Flickable {
    id: page
    SmoothWheelScroll { target: page }
    required property var model
    property bool wide: width >= 680
    contentHeight: column.implicitHeight + 40
    clip: true

    function statusColour(colour) {
        return colour === "secondary" ? Ui.theme.textSecondary : colour
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: page.width - 40
        spacing: 12

        Text {
            text: page.model.texts.title
            color: Ui.theme.textPrimary
            font.pointSize: 24 * Ui.theme.textPoints
            font.weight: Font.Bold
        }
        StaleDataBanner {
            Layout.fillWidth: true
            visible: page.model.showingSaved
            reason: page.model.error
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 40
            visible: page.model.rows.length === 0 && !page.model.showingSaved
            spacing: 6
            AppIcon { Layout.alignment: Qt.AlignHCenter; name: "receipt_long"; size: 36; color: Ui.theme.textTertiary }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: page.model.texts.emptyTitle
                color: Ui.theme.textPrimary
                font.pointSize: 15 * Ui.theme.textPoints
                font.weight: Font.DemiBold
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: page.model.texts.emptyMessage
                color: Ui.theme.textSecondary
                font.pointSize: 12.5 * Ui.theme.textPoints
            }
        }
        PxCard {
            Layout.fillWidth: true
            visible: page.model.rows.length > 0
            padding: 6
            ColumnLayout {
                width: parent.width
                spacing: 0
                Repeater {
                    model: page.model.rows
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Rectangle {
                            visible: index > 0
                            Layout.fillWidth: true
                            height: 1
                            color: Ui.theme.divider
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: rowLayout.implicitHeight + (page.wide ? 20 : 24)
                            radius: 10
                            color: rowTap.containsMouse
                                   ? Ui.theme.tint(Ui.theme.textPrimary, 0.03, Ui.theme.card) : "transparent"
                            // Under the row's buttons, so that they take their own taps.
                            MouseArea {
                                id: rowTap
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.model.open(modelData.tradeNo)
                            }
                            GridLayout {
                                id: rowLayout
                                x: 10
                                width: parent.width - 20
                                anchors.verticalCenter: parent.verticalCenter
                                columns: page.wide ? 4 : 2
                                columnSpacing: page.wide ? 16 : 12
                                rowSpacing: 10
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 3
                                    Text {
                                        Layout.fillWidth: true
                                        text: modelData.title
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                        wrapMode: Text.Wrap
                                        color: Ui.theme.textPrimary
                                        font.pointSize: 14.5 * Ui.theme.textPoints
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        text: modelData.detail
                                        color: Ui.theme.textSecondary
                                        font.pointSize: 12 * Ui.theme.textPoints
                                    }
                                }
                                ColumnLayout {
                                    spacing: 4
                                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                                    Text {
                                        Layout.alignment: Qt.AlignRight
                                        text: modelData.amount
                                        color: Ui.theme.textPrimary
                                        font.pointSize: 17 * Ui.theme.textPoints
                                        font.weight: Font.DemiBold
                                    }
                                    PxTag {
                                        Layout.alignment: Qt.AlignRight
                                        visible: !page.wide
                                        text: modelData.status
                                    }
                                }
                                Text {
                                    visible: page.wide
                                    Layout.preferredWidth: Math.max(76, implicitWidth)
                                    text: modelData.status
                                    color: page.statusColour(modelData.statusColour)
                                    font.pointSize: 12 * Ui.theme.textPoints
                                    font.weight: Font.DemiBold
                                }
                                Row {
                                    Layout.columnSpan: page.wide ? 1 : 2
                                    Layout.preferredWidth: page.wide ? 164 : implicitWidth
                                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                                    layoutDirection: Qt.RightToLeft
                                    spacing: 8
                                    visible: modelData.pending
                                    PxButton {
                                        label: page.model.texts.pay
                                        labelSize: 12.5
                                        onTapped: page.model.pay(modelData.tradeNo)
                                    }
                                    PxButton {
                                        style: "ghost"
                                        label: page.model.texts.cancel
                                        labelSize: 12.5
                                        busy: modelData.cancelling
                                        onTapped: page.model.cancel(modelData.tradeNo)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
