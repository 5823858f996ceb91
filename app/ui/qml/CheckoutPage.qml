import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The confirm-order page: the plan and period, the payment methods, a coupon, the price lines
// and the pay button. The model holds the logic; this only shows it.
Rectangle {
    id: page
    required property var model
    property bool wide: width >= 680
    color: Ui.theme.canvas

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true

        ColumnLayout {
            id: column
            x: page.wide ? Math.max(20, (page.width - 640) / 2) : 16
            y: 20
            width: page.wide ? Math.min(640, page.width - 40) : page.width - 32
            spacing: 14

            PurchasePageHeader {
                Layout.fillWidth: true
                title: page.model.texts.title
                onBack: page.model.close()
            }
            PxCard {
                Layout.fillWidth: true
                implicitHeight: summary.implicitHeight + 32
                ColumnLayout {
                    id: summary
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 4
                    Text {
                        text: page.model.planName
                        color: Ui.theme.textPrimary
                        font.pointSize: 17 * 0.75
                        font.weight: Font.Bold
                    }
                    Text {
                        text: page.model.periodText
                        color: Ui.theme.textSecondary
                        font.pointSize: 13 * 0.75
                    }
                }
            }
            Text {
                text: page.model.texts.method
                color: Ui.theme.textSecondary
                font.pointSize: 13 * 0.75
                font.weight: Font.DemiBold
            }
            PxSpinner { visible: page.model.methodsLoading }
            RowLayout {
                visible: page.model.methodsFailed
                spacing: 8
                Text {
                    text: page.model.texts.noMethods
                    color: Ui.theme.error
                    font.pointSize: 13 * 0.75
                }
                PxButton {
                    style: "ghost"
                    label: page.model.texts.retry
                    onTapped: page.model.reloadMethods()
                }
            }
            Repeater {
                model: page.model.methods
                Rectangle {
                    objectName: "method_" + modelData.key
                    Layout.fillWidth: true
                    implicitHeight: 56
                    radius: 14
                    color: modelData.selected ? Ui.theme.tint(Ui.theme.primary, Ui.theme.dark ? 0.16 : 0.07, Ui.theme.card)
                                              : Ui.theme.card
                    border.width: modelData.selected ? 2 : 1
                    border.color: modelData.selected ? Ui.theme.primary : Ui.theme.divider
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 10
                        AppIcon { name: modelData.icon; size: 22; color: Ui.theme.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                text: modelData.name
                                color: Ui.theme.textPrimary
                                font.pointSize: 14 * 0.75
                                font.weight: Font.DemiBold
                            }
                            Text {
                                visible: text !== ""
                                text: modelData.subtitle
                                color: Ui.theme.textTertiary
                                font.pointSize: 11.5 * 0.75
                            }
                        }
                        AppIcon {
                            visible: modelData.selected
                            name: "check_circle"
                            size: 20
                            color: Ui.theme.primary
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.model.selectMethod(modelData.key)
                    }
                }
            }
            Text {
                text: page.model.texts.coupon
                color: Ui.theme.textSecondary
                font.pointSize: 13 * 0.75
                font.weight: Font.DemiBold
            }
            RowLayout {
                Layout.fillWidth: true
                visible: page.model.appliedCoupon === ""
                spacing: 8
                LoginField {
                    Layout.fillWidth: true
                    hint: page.model.texts.couponHint
                    iconName: "redeem"
                    onEdited: (text) => page.model.editCoupon(text)
                    onSubmitted: page.model.applyCoupon()
                }
                PxButton {
                    style: "ghost"
                    label: page.model.texts.apply
                    busy: page.model.couponBusy
                    onTapped: page.model.applyCoupon()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: page.model.appliedCoupon !== ""
                spacing: 8
                AppIcon { name: "redeem"; size: 18; color: Ui.theme.success }
                Text {
                    Layout.fillWidth: true
                    text: page.model.appliedCoupon
                    elide: Text.ElideRight
                    color: Ui.theme.textPrimary
                    font.pointSize: 13 * 0.75
                }
                PxButton {
                    style: "ghost"
                    label: page.model.texts.remove
                    busy: page.model.couponBusy
                    onTapped: page.model.removeCoupon()
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Ui.theme.divider }
            Repeater {
                model: page.model.rows
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: modelData.label
                        elide: Text.ElideRight
                        color: Ui.theme.textSecondary
                        font.pointSize: 13 * 0.75
                    }
                    Text {
                        text: modelData.amount
                        color: modelData.tone === "credit" ? Ui.theme.success
                             : modelData.tone === "muted" ? Ui.theme.textTertiary : Ui.theme.textPrimary
                        font.pointSize: 13 * 0.75
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: page.model.texts.total
                    color: Ui.theme.textSecondary
                    font.pointSize: 13 * 0.75
                }
                Text {
                    text: page.model.amountToPay
                    color: Ui.theme.textPrimary
                    font.pointSize: 24 * 0.75
                    font.weight: Font.Bold
                }
                Text {
                    visible: text !== ""
                    text: page.model.struckSubtotal
                    color: Ui.theme.textTertiary
                    font.pointSize: 13 * 0.75
                    font.strikeout: true
                }
                Item { Layout.fillWidth: true }
                PxButton {
                    label: page.model.payLabel
                    busy: page.model.submitting
                    implicitHeight: 44
                    horizontalPadding: 28
                    onTapped: page.model.pay()
                }
            }
        }
    }
}
