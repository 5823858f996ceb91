import QtQuick
import QtQuick.Layouts
import Nerovik.Ui

// The page after a payment: the activation's phase, its error, Retry and Done.
Rectangle {
    id: page
    required property var model
    color: Ui.theme.canvas

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, page.width - 40)
        spacing: 14

        PxSpinner {
            Layout.alignment: Qt.AlignHCenter
            visible: page.model.phase === "checking"
        }
        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            visible: page.model.phase !== "checking"
            name: page.model.phase === "active" ? "check_circle"
                : page.model.phase === "failed" ? "error" : "sync"
            size: 56
            color: page.model.phase === "active" ? Ui.theme.success
                 : page.model.phase === "failed" ? Ui.theme.error : Ui.theme.primary
        }
        Text {
            Layout.fillWidth: true
            text: page.model.headline
            horizontalAlignment: Text.AlignHCenter
            color: Ui.theme.textPrimary
            font.pointSize: 20 * 0.75
            font.weight: Font.Bold
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            visible: text !== ""
            text: page.model.detail
            horizontalAlignment: Text.AlignHCenter
            color: Ui.theme.textSecondary
            font.pointSize: 13 * 0.75
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            PxButton {
                visible: page.model.retryShown
                style: "ghost"
                label: page.model.texts.retry
                onTapped: page.model.retry()
            }
            PxButton {
                enabled: page.model.phase !== "checking"
                label: page.model.texts.done
                horizontalPadding: 28
                onTapped: page.model.close()
            }
        }
    }
}
