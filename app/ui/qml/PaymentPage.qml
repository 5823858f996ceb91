import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The payment page: the amount, the pay code in its box (or the gateway's refusal), the other
// apps the gateway offers, and the check, browser, other-method and cancel actions.
Rectangle {
    id: page
    required property var model
    property bool wide: width >= 680
    color: Ui.theme.canvas

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true

        ColumnLayout {
            id: column
            x: page.wide ? Math.max(20, (page.width - 520) / 2) : 16
            y: 20
            width: page.wide ? Math.min(520, page.width - 40) : page.width - 32
            spacing: 14

            PurchasePageHeader {
                Layout.fillWidth: true
                title: page.model.title
                onBack: page.model.useAnotherMethod()
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: page.model.amount
                color: Ui.theme.textPrimary
                font.pointSize: 30 * 0.75
                font.weight: Font.Bold
            }
            RowLayout {
                Layout.fillWidth: true
                visible: page.model.switchWarning
                spacing: 6
                AppIcon { name: "info"; size: 16; color: Ui.theme.warning }
                Text {
                    Layout.fillWidth: true
                    text: page.model.texts.switchWarning
                    color: Ui.theme.warning
                    font.pointSize: 12.5 * 0.75
                    wrapMode: Text.Wrap
                }
            }
            // The code box: the image's margin is the code's quiet zone.
            Rectangle {
                objectName: "payCodeBox"
                Layout.alignment: Qt.AlignHCenter
                visible: page.model.hasCode
                implicitWidth: 200
                implicitHeight: 200
                radius: 12
                color: "#FBFBFC"
                Image {
                    anchors.centerIn: parent
                    width: 172
                    height: 172
                    source: page.model.codeImage
                    smooth: false
                    mipmap: false
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                visible: text !== ""
                text: page.model.hint
                color: Ui.theme.textSecondary
                font.pointSize: 13 * 0.75
            }
            PxSpinner {
                Layout.alignment: Qt.AlignHCenter
                visible: page.model.resolving
            }
            Text {
                Layout.fillWidth: true
                visible: !page.model.hasCode && !page.model.resolving
                text: page.model.refusal !== "" ? page.model.refusal : page.model.texts.noCode
                horizontalAlignment: Text.AlignHCenter
                color: Ui.theme.error
                font.pointSize: 13 * 0.75
                wrapMode: Text.Wrap
            }
            Flow {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                Repeater {
                    model: page.model.alternatives
                    PxButton {
                        style: "ghost"
                        label: modelData.name
                        onTapped: page.model.switchApp(modelData.key)
                    }
                }
            }
            PxButton {
                Layout.fillWidth: true
                implicitHeight: 44
                label: page.model.texts.checkPaid
                busy: page.model.checking
                onTapped: page.model.checkPaid()
            }
            PxButton {
                Layout.fillWidth: true
                visible: !page.model.hasCode && !page.model.resolving
                style: "ghost"
                label: page.model.texts.browser
                onTapped: page.model.openInBrowser()
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                PxButton {
                    Layout.fillWidth: true
                    style: "ghost"
                    label: page.model.texts.another
                    onTapped: page.model.useAnotherMethod()
                }
                PxButton {
                    Layout.fillWidth: true
                    style: "ghost"
                    label: page.model.texts.cancel
                    busy: page.model.cancelling
                    onTapped: page.model.cancelOrder()
                }
            }
        }
    }
}
