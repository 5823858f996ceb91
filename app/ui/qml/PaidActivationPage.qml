import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The page after a payment: "Payment successful", where the activation stands (the phase, the
// plan once active, a failed refresh), Retry while it is not settled and Back to home.
Rectangle {
    id: page
    required property var model
    property bool wide: true
    color: Ui.theme.canvas

    component StatusLine: RowLayout {
        property string icon
        property bool busy: false
        property color tint: Ui.theme.textSecondary
        property alias text: line.text
        Layout.alignment: Qt.AlignHCenter
        spacing: 6
        PxSpinner {
            visible: parent.busy
            implicitWidth: 14
            implicitHeight: 14
        }
        AppIcon {
            visible: !parent.busy && parent.icon !== ""
            name: parent.icon
            size: 15
            color: parent.tint
        }
        Text {
            id: line
            Layout.maximumWidth: card.width - 48 - 21
            color: Ui.theme.textSecondary
            font.pointSize: 12.5 * Ui.theme.textPoints
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    PxCard {
        id: card
        anchors.centerIn: parent
        width: Math.min(page.wide ? 326 : 300, page.width - 32)
        padding: 24
        ColumnLayout {
            width: parent.width
            spacing: 10

            AppIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "check_circle"
                size: 56
                color: Ui.theme.success
            }
            Text {
                Layout.fillWidth: true
                text: page.model.texts.title
                horizontalAlignment: Text.AlignHCenter
                color: Ui.theme.textPrimary
                font.pointSize: 20 * Ui.theme.textPoints
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            StatusLine {
                busy: page.model.phase === "checking"
                icon: page.model.phaseIcon
                text: page.model.phaseLine
            }
            StatusLine {
                visible: page.model.planLine !== ""
                icon: "check"
                text: page.model.planLine
            }
            StatusLine {
                visible: page.model.errorLine !== ""
                icon: "error"
                tint: Ui.theme.error
                text: page.model.errorLine
            }
            PxButton {
                Layout.fillWidth: true
                Layout.topMargin: 6
                implicitHeight: page.wide ? 42 : 46
                labelSize: page.wide ? 13.5 : 14.5
                visible: page.model.retryShown
                style: "ghost"
                iconName: "sync"
                label: page.model.texts.retry
                onTapped: page.model.retry()
            }
            PxButton {
                Layout.fillWidth: true
                implicitHeight: page.wide ? 42 : 46
                labelSize: page.wide ? 13.5 : 14.5
                label: page.model.texts.home
                onTapped: page.model.close()
            }
        }
    }
}
