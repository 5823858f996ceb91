import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The pay-in-the-browser page of the methods paid on a web page: the amount and method, the
// button that opens the link, and the check, other-method and cancel actions.
Rectangle {
    id: page
    required property var model
    property bool wide: width >= 680
    color: Ui.theme.canvas

    ColumnLayout {
        x: page.wide ? Math.max(20, (page.width - 520) / 2) : 16
        y: 20
        width: page.wide ? Math.min(520, page.width - 40) : page.width - 32
        spacing: 14

        PurchasePageHeader {
            Layout.fillWidth: true
            title: page.model.texts.title
            onBack: page.model.useAnotherMethod()
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: page.model.amount
            color: Ui.theme.textPrimary
            font.pointSize: 30 * Ui.theme.textPoints
            font.weight: Font.Bold
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: page.model.method
            color: Ui.theme.textSecondary
            font.pointSize: 13 * Ui.theme.textPoints
        }
        Text {
            Layout.fillWidth: true
            text: page.model.texts.hint
            horizontalAlignment: Text.AlignHCenter
            color: Ui.theme.textSecondary
            font.pointSize: 13 * Ui.theme.textPoints
            wrapMode: Text.Wrap
        }
        PxButton {
            Layout.fillWidth: true
            implicitHeight: 44
            enabled: page.model.hasPayLink
            iconName: "open_in_new"
            label: page.model.mainButton
            onTapped: page.model.openInBrowser()
        }
        PxButton {
            Layout.fillWidth: true
            style: "ghost"
            label: page.model.texts.checkPaid
            busy: page.model.checking
            onTapped: page.model.checkPaid()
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
