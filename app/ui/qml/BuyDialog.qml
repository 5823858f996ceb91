import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The buy dialog's content: the billing period, an optional coupon and the amount due. The
// model holds the logic; this only shows it.
Rectangle {
    id: dialog
    required property var model
    property bool wide: width >= 440
    color: Ui.theme.card
    radius: 22
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: dialog.width - 40
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: dialog.model.title
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Ui.theme.textPrimary
                font.pointSize: 18 * Ui.theme.textPoints
                font.weight: Font.Bold
            }
            PxPressable {
                implicitWidth: 28
                implicitHeight: 28
                radius: 14
                action: () => dialog.model.close()
                AppIcon { anchors.centerIn: parent; name: "close"; size: 18; color: Ui.theme.textSecondary }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: dialog.model.notice !== ""
            spacing: 6
            AppIcon { name: "info"; size: 14; color: Ui.theme.warning; Layout.alignment: Qt.AlignTop }
            Text {
                Layout.fillWidth: true
                text: dialog.model.notice
                color: Ui.theme.textSecondary
                font.pointSize: 12.5 * Ui.theme.textPoints
                wrapMode: Text.Wrap
            }
        }
        Text {
            text: dialog.model.texts.period
            color: Ui.theme.textSecondary
            font.pointSize: 13 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        GridLayout {
            Layout.fillWidth: true
            columns: dialog.wide ? 3 : 2
            columnSpacing: 10
            rowSpacing: 10
            Repeater {
                model: dialog.model.periods
                Rectangle {
                    objectName: "periodTile"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: tile.implicitHeight + 24
                    radius: 14
                    color: modelData.selected ? Ui.theme.tint(Ui.theme.primary, Ui.theme.dark ? 0.16 : 0.07, Ui.theme.card)
                                              : Ui.theme.card
                    border.width: modelData.selected ? 2 : 1
                    border.color: modelData.selected ? Ui.theme.primary : Ui.theme.divider
                    Behavior on border.width { NumberAnimation { duration: 200 } }
                    ColumnLayout {
                        id: tile
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 4
                        // The label and its month count wrap onto two lines in a narrow tile
                        // rather than run under each other.
                        Flow {
                            Layout.fillWidth: true
                            spacing: 6
                            Text {
                                objectName: "periodLabel"
                                text: modelData.label
                                color: Ui.theme.textPrimary
                                font.pointSize: 14 * Ui.theme.textPoints
                                font.weight: Font.DemiBold
                            }
                            Text {
                                objectName: "periodMonths"
                                text: modelData.months
                                visible: text !== ""
                                color: Ui.theme.textTertiary
                                font.pointSize: 11.5 * Ui.theme.textPoints
                            }
                        }
                        // The saving sits beside the price, in the tile's flow: a badge laid
                        // over the corner covered the month count.
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Text {
                                text: "¥" + modelData.price
                                color: modelData.selected ? Ui.theme.primary : Ui.theme.textPrimary
                                font.pointSize: (dialog.wide ? 17 : 19) * Ui.theme.textPoints
                                font.weight: Font.Bold
                            }
                            Item { Layout.fillWidth: true }
                            Rectangle {
                                objectName: "periodSaving"
                                visible: modelData.saving !== ""
                                radius: 8
                                color: Ui.theme.primary
                                implicitWidth: savingText.implicitWidth + 10
                                implicitHeight: savingText.implicitHeight + 4
                                Text {
                                    id: savingText
                                    anchors.centerIn: parent
                                    text: modelData.saving
                                    color: "white"
                                    font.pointSize: 10.5 * Ui.theme.textPoints
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.note
                            color: Ui.theme.textTertiary
                            font.pointSize: 11.5 * Ui.theme.textPoints
                            wrapMode: Text.Wrap
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.model.selectPeriod(modelData.key)
                    }
                }
            }
        }
        Text {
            text: dialog.model.texts.coupon
            color: Ui.theme.textSecondary
            font.pointSize: 13 * Ui.theme.textPoints
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LoginField {
                id: couponField
                objectName: "couponField"
                Layout.fillWidth: true
                hint: dialog.model.texts.couponHint
                iconName: "redeem"
                onEdited: (text) => dialog.model.editCoupon(text)
                onSubmitted: dialog.model.checkCoupon()
            }
            PxButton {
                style: "ghost"
                label: dialog.model.texts.check
                busy: dialog.model.checking
                onTapped: dialog.model.checkCoupon()
            }
        }
        Text {
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.model.couponError !== "" ? dialog.model.couponError : dialog.model.couponStatus
            color: dialog.model.couponError !== "" ? Ui.theme.error : Ui.theme.success
            font.pointSize: 12.5 * Ui.theme.textPoints
            wrapMode: Text.Wrap
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Ui.theme.divider }
        GridLayout {
            Layout.fillWidth: true
            columns: dialog.wide ? 2 : 1
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: dialog.wide ? column.width - 180 : column.width
                spacing: 2
                Text {
                    text: dialog.model.texts.toPay
                    color: Ui.theme.textSecondary
                    font.pointSize: 12.5 * Ui.theme.textPoints
                }
                Text {
                    text: dialog.model.due
                    color: Ui.theme.textPrimary
                    font.pointSize: 26 * Ui.theme.textPoints
                    font.weight: Font.Bold
                }
                Text {
                    visible: text !== ""
                    text: dialog.model.discountLine
                    color: Ui.theme.textTertiary
                    font.pointSize: 12 * Ui.theme.textPoints
                }
            }
            PxButton {
                Layout.fillWidth: !dialog.wide
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                label: dialog.model.texts.placeOrder
                busy: dialog.model.checking
                onTapped: dialog.model.placeOrder()
            }
        }
    }
}
