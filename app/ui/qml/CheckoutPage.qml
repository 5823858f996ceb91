import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nerovik.Ui

// The confirm-order page: the order summary with its price lines and the coupon, the payment
// methods and the pay button. Wide windows put the methods, the amount due and the button in a
// 300-px column beside the summary. The model holds the logic; this only shows it.
Rectangle {
    id: page
    required property var model
    property bool wide: true
    color: Ui.theme.canvas

    component Row2: RowLayout {
        id: row
        property alias label: labelText.text
        property alias amount: amountText.text
        property color tint: Ui.theme.textPrimary
        property color labelTint: Ui.theme.textSecondary
        Layout.fillWidth: true
        spacing: 8
        Text {
            id: labelText
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: row.labelTint
            font.pointSize: 13.5 * Ui.theme.textPoints
        }
        Text {
            id: amountText
            color: row.tint
            font.pointSize: 14 * Ui.theme.textPoints
        }
    }
    component Divider: Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ui.theme.divider }

    component Summary: PxCard {
        padding: 18
        ColumnLayout {
            width: parent.width
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: page.model.title
                    color: Ui.theme.textPrimary
                    font.pointSize: 18 * Ui.theme.textPoints
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    text: page.model.periodText
                    color: Ui.theme.textSecondary
                    font.pointSize: 13 * Ui.theme.textPoints
                }
            }
            Repeater {
                model: page.model.facts
                Row2 { label: modelData.label; amount: modelData.value }
            }
            Divider {}
            // The coupon: its field, the close button while one is applied, then Apply/Used.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                LoginField {
                    id: couponField
                    Layout.fillWidth: true
                    label: page.model.texts.coupon
                    hint: page.model.texts.coupon
                    iconName: "redeem"
                    text: page.model.couponText
                    input.readOnly: !page.model.couponEditable
                    onEdited: (text) => page.model.editCoupon(text)
                    onSubmitted: page.model.applyCoupon()
                    Connections {
                        target: page.model
                        function onChanged() {
                            if (couponField.text !== page.model.couponText)
                                couponField.text = page.model.couponText
                        }
                    }
                }
                PxPressable {
                    id: removeCoupon
                    objectName: "removeCoupon"
                    Layout.alignment: Qt.AlignBottom
                    visible: page.model.removeShown
                    implicitWidth: 36
                    implicitHeight: 36
                    radius: 18
                    opacity: page.model.removeEnabled ? 1 : 0.4
                    action: page.model.removeEnabled ? () => page.model.removeCoupon() : null
                    AppIcon {
                        anchors.centerIn: parent
                        name: "close"
                        size: 16
                        color: Ui.theme.textSecondary
                    }
                    PxToolTip {
                        visible: removeCoupon.hovered
                        text: page.model.texts.removeCoupon
                    }
                }
                PxButton {
                    Layout.alignment: Qt.AlignBottom
                    implicitHeight: page.wide ? 42 : 50
                    style: "ghost"
                    label: page.model.couponButton
                    busy: page.model.couponBusy
                    enabled: page.model.couponButtonEnabled
                    onTapped: page.model.applyCoupon()
                }
            }
            Repeater {
                model: page.model.rows
                Row2 {
                    label: modelData.label
                    amount: modelData.amount
                    tint: modelData.tone === "credit" ? Ui.theme.success : Ui.theme.textPrimary
                    labelTint: modelData.tone === "credit" ? Ui.theme.success : Ui.theme.textSecondary
                }
            }
            Divider {}
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: page.model.texts.total
                    color: Ui.theme.textSecondary
                    font.pointSize: 13.5 * Ui.theme.textPoints
                }
                Text {
                    visible: text !== ""
                    text: page.model.struckSubtotal
                    color: Ui.theme.textTertiary
                    font.pointSize: 13 * Ui.theme.textPoints
                    font.strikeout: true
                }
                Text {
                    text: page.model.amountToPay
                    color: Ui.theme.textPrimary
                    font.pointSize: 30 * Ui.theme.textPoints
                    font.weight: Font.Bold
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: page.model.planChangeNote !== ""
                spacing: 6
                AppIcon { Layout.alignment: Qt.AlignTop; name: "info"; size: 15; color: Ui.theme.textSecondary }
                Text {
                    Layout.fillWidth: true
                    text: page.model.planChangeNote
                    color: Ui.theme.textSecondary
                    font.pointSize: 12 * Ui.theme.textPoints
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    // One selectable row: a method, or the balance when it covers the order.
    component OptionTile: Rectangle {
        id: tile
        property string title
        property string subtitle
        property string icon
        property bool selected: false
        signal tapped()
        Layout.fillWidth: true
        // Grows with a subtitle that wraps in the narrow column.
        implicitHeight: Math.max(56, tileText.implicitHeight + 20)
        radius: 14
        color: selected ? Ui.theme.tint(Ui.theme.primary, Ui.theme.dark ? 0.16 : 0.07, Ui.theme.card)
                        : Ui.theme.card
        border.width: selected ? 2 : 1
        border.color: selected ? Ui.theme.primary : Ui.theme.divider
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 10
            AppIcon { name: tile.icon; size: 22; color: Ui.theme.primary }
            ColumnLayout {
                id: tileText
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    text: tile.title
                    elide: Text.ElideRight
                    color: Ui.theme.textPrimary
                    font.pointSize: 14 * Ui.theme.textPoints
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "optionSubtitle"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: tile.subtitle
                    wrapMode: Text.Wrap
                    color: Ui.theme.textTertiary
                    font.pointSize: 11.5 * Ui.theme.textPoints
                }
            }
            AppIcon {
                visible: tile.selected
                name: "check_circle"
                size: 20
                color: Ui.theme.primary
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.tapped()
        }
    }

    // A panel in the method section: an icon, a line, an optional second line and button.
    component SectionPanel: RowLayout {
        id: panel
        property alias icon: panelIcon.name
        property color tint: Ui.theme.textSecondary
        property alias line: first.text
        property alias detail: second.text
        Layout.fillWidth: true
        spacing: 10
        AppIcon { id: panelIcon; Layout.alignment: Qt.AlignTop; size: 20; color: panel.tint }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                id: first
                Layout.fillWidth: true
                color: panel.tint
                font.pointSize: 13.5 * Ui.theme.textPoints
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Text {
                id: second
                Layout.fillWidth: true
                visible: text !== ""
                color: Ui.theme.textSecondary
                font.pointSize: 12.5 * Ui.theme.textPoints
                wrapMode: Text.Wrap
            }
        }
    }

    component Methods: ColumnLayout {
        spacing: 10
        Text {
            text: page.model.texts.method
            color: Ui.theme.textSecondary
            font.pointSize: 11.5 * Ui.theme.textPoints
            font.weight: Font.Medium
            font.letterSpacing: 0.1
        }
        PxSpinner { visible: page.model.methodSection === "loading" }
        SectionPanel {
            visible: page.model.methodSection === "failed"
            icon: "error"
            tint: Ui.theme.error
            line: page.model.texts.failed
        }
        PxButton {
            visible: page.model.methodSection === "failed"
            style: "ghost"
            iconName: "sync"
            label: page.model.texts.retry
            onTapped: page.model.reloadMethods()
        }
        SectionPanel {
            visible: page.model.methodSection === "empty"
            icon: "payments"
            line: page.model.texts.noMethods
            detail: page.model.texts.noMethodsLine
        }
        Repeater {
            model: page.model.methodSection === "list" ? page.model.methods : []
            OptionTile {
                objectName: "method_" + modelData.key
                title: modelData.name
                subtitle: modelData.subtitle
                icon: modelData.icon
                selected: modelData.selected
                onTapped: page.model.selectMethod(modelData.key)
            }
        }
        OptionTile {
            visible: page.model.methodSection === "balance"
            title: page.model.texts.balance
            subtitle: page.model.texts.balanceLine
            icon: "savings"
            selected: true
        }
    }

    Flickable {
        id: scroller
        SmoothWheelScroll { target: scroller }
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true

        ColumnLayout {
            id: column
            x: page.wide ? Math.max(20, (page.width - 900) / 2) : 16
            y: 20
            width: page.wide ? Math.min(900, page.width - 40) : page.width - 32
            spacing: 14

            PurchasePageHeader {
                Layout.fillWidth: true
                title: page.model.texts.title
                onBack: page.model.close()
            }

            // Wide: the summary, and beside it the methods, the amount due and Pay.
            RowLayout {
                Layout.fillWidth: true
                visible: page.wide
                spacing: 14
                Summary { Layout.fillWidth: true; Layout.alignment: Qt.AlignTop }
                PxCard {
                    Layout.preferredWidth: 300
                    Layout.alignment: Qt.AlignTop
                    padding: 18
                    ColumnLayout {
                        width: parent.width
                        spacing: 12
                        Methods { Layout.fillWidth: true }
                        Divider {}
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                text: page.model.texts.dueLabel
                                color: Ui.theme.textSecondary
                                font.pointSize: 13.5 * Ui.theme.textPoints
                            }
                            Text {
                                text: page.model.amountToPay
                                color: Ui.theme.textPrimary
                                font.pointSize: 26 * Ui.theme.textPoints
                                font.weight: Font.Bold
                            }
                        }
                        PxButton {
                            Layout.fillWidth: true
                            implicitHeight: 42
                            labelSize: 13.5
                            label: page.model.payLabel
                            busy: page.model.submitting
                            enabled: !page.model.submitting
                            onTapped: page.model.pay()
                        }
                        Text {
                            Layout.fillWidth: true
                            text: page.model.texts.afterPay
                            horizontalAlignment: Text.AlignHCenter
                            color: Ui.theme.textSecondary
                            font.pointSize: 12 * Ui.theme.textPoints
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            // Narrow: one column.
            Summary { Layout.fillWidth: true; visible: !page.wide }
            PxCard {
                Layout.fillWidth: true
                visible: !page.wide
                padding: 18
                Methods { width: parent.width }
            }
            PxButton {
                Layout.fillWidth: true
                visible: !page.wide
                implicitHeight: 54
                labelSize: 15.5
                label: page.model.due ? page.model.payLabel + "  " + page.model.amountToPay
                                      : page.model.payLabel
                busy: page.model.submitting
                enabled: !page.model.submitting
                onTapped: page.model.pay()
            }
        }
    }
}
