import QtQuick
import Nerovik.Ui

// The main screen: six tab pages (each built when first shown, kept alive afterwards) with the
// side navigation in the wide layout or the bottom bar in the narrow one.
Item {
    id: shell
    property bool wide: true
    readonly property var titles: [Ui.texts.tabHome, Ui.texts.tabLines, Ui.texts.tabPlans,
                                   Ui.texts.tabOrders, Ui.texts.tabNotices, Ui.texts.tabMe]
    property var shown: ({})
    // The height the support launcher takes at the bottom of the wide layout, its gap included.
    readonly property real launcherBand: 44 + 20
    // The home and lines screens' models, set by the app as context objects; without them the
    // two tabs show their placeholder page.
    readonly property var homeModel: typeof homeScreen === "undefined" ? null : homeScreen
    readonly property var linesModel: typeof linesScreen === "undefined" ? null : linesScreen
    readonly property var noticesModel: typeof noticesScreen === "undefined" ? null : noticesScreen
    readonly property var meModel: typeof meScreen === "undefined" ? null : meScreen
    readonly property var plansModel: typeof plansScreen === "undefined" ? null : plansScreen
    readonly property var ordersModel: typeof ordersScreen === "undefined" ? null : ordersScreen
    readonly property var purchaseFlow: typeof purchaseShell === "undefined" ? null : purchaseShell
    readonly property var passwordModel: typeof passwordScreen === "undefined" ? null
                                                                               : passwordScreen
    readonly property var rowPanels: typeof meRowPanels === "undefined" ? null : meRowPanels


    // The Lines table in the wide layout covers most of the window with card-coloured rows: the
    // window then clears to the card colour and the rows leave their fill out, which spares
    // every frame of a scroll the table's area once over. Where the page background shows
    // around the table it is drawn instead: the title bar's strip, around the navigation's
    // panel and the page's margins (LinesPage.onCard). Not while anything is pushed or laid
    // over the tabs.
    readonly property bool cardBase: wide && Ui.tabs.currentTab === 1 && Ui.tabs.stackDepth < 2
                                     && linesModel !== null && linesModel.hasLines
                                     && linesModel.rowCount > 0
                                     && !(purchase.item !== null && purchase.item.visible)
    SideNav {
        id: sideNav
        visible: shell.wide
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }

    Item {
        id: pages
        anchors.left: shell.wide ? sideNav.right : parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        // In the wide layout the pages end above the support launcher in the bottom-right
        // corner, so that no button of theirs (Home's Renew among them) is ever under it.
        anchors.bottomMargin: shell.wide && Ui.session.canContactSupport ? shell.launcherBand : 0
        clip: true

        Repeater {
            model: 6
            Loader {
                required property int index
                anchors.fill: parent
                readonly property bool current: Ui.tabs.currentTab === index
                active: current || shell.shown[index] === true
                visible: current
                onCurrentChanged: if (current) shell.shown[index] = true
                Component.onCompleted: if (current) shell.shown[index] = true
                sourceComponent: index === 0 && shell.homeModel ? homePage
                               : index === 1 && shell.linesModel ? linesPage
                               : index === 2 && shell.plansModel ? plansPage
                               : index === 3 && shell.ordersModel ? ordersPage
                               : index === 4 && shell.noticesModel ? noticesPage
                               : index === 5 && shell.meModel ? mePage : tabPage
                Component {
                    id: tabPage
                    TabPage {
                        title: shell.titles[index]
                        wide: shell.wide
                    }
                }
            }
        }
    }

    Component {
        id: homePage
        HomePage {
            model: shell.homeModel
            wide: shell.wide
            // After the first frame: the newest notice may pop up.
            Component.onCompleted: Qt.callLater(function() {
                if (shell.noticesModel) shell.noticesModel.homeShown()
            })
        }
    }
    Component {
        id: mePage
        MePage {
            model: shell.meModel
            wide: shell.wide
            onAboutRequested: shell.aboutOpen = true
        }
    }
    Component {
        id: noticesPage
        NoticesPage {
            model: shell.noticesModel
            wide: shell.wide
        }
    }
    Component {
        id: plansPage
        PlansPage {
            model: shell.plansModel
            wide: shell.wide
        }
    }
    Component {
        id: ordersPage
        OrdersPage {
            model: shell.ordersModel
            wide: shell.wide
        }
    }
    Component {
        id: linesPage
        LinesPage {
            screen: shell.linesModel
            wide: shell.wide
        }
    }

    BottomTabBar {
        visible: !shell.wide
        anchors.left: parent.left
        anchors.right: parent.right
        y: Ui.tabs.stackDepth < 2 ? parent.height - height : parent.height + height * 0.2
        Behavior on y {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }
    }

    Loader {
        id: purchase
        anchors.fill: parent
        active: shell.purchaseFlow !== null
        sourceComponent: PurchaseOverlay {
            flow: shell.purchaseFlow
            wide: shell.wide
        }
    }

    // The newest notice popping up at start; "All notices" opens the notices.
    property var popupNotice: null
    Connections {
        target: shell.noticesModel
        function onPopup(notice) { shell.popupNotice = notice }
    }
    Loader {
        anchors.fill: parent
        active: shell.popupNotice !== null
        sourceComponent: AppDialog {
            padding: 20
            onClosed: shell.popupNotice = null
            content: Component {
                NoticeDialog {
                    notice: shell.popupNotice
                    texts: shell.noticesModel.texts
                    windowHeight: shell.height
                    onGotIt: shell.popupNotice = null
                    onAllNotices: {
                        shell.popupNotice = null
                        Ui.tabs.switchTab(4)
                    }
                }
            }
        }
    }

    property bool aboutOpen: false
    Loader {
        anchors.fill: parent
        active: shell.aboutOpen
        sourceComponent: AppDialog {
            padding: 20
            onClosed: shell.aboutOpen = false
            content: Component {
                AboutDialog {
                    texts: shell.meModel.aboutTexts
                    onVisitWebsite: shell.meModel.visitWebsite()
                    onGotIt: shell.aboutOpen = false
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: shell.passwordModel !== null && shell.passwordModel.open
        sourceComponent: AppDialog {
            maxWidth: 420
            padding: 20
            onClosed: shell.passwordModel.close()
            content: Component {
                ChangePasswordPanel {
                    model: shell.passwordModel
                    wide: shell.wide
                    onCancelled: shell.passwordModel.close()
                }
            }
        }
    }

    // The Me page's devices, reminders and invite panels: a title over the panel.
    Loader {
        anchors.fill: parent
        active: shell.rowPanels !== null && shell.rowPanels.open !== ""
        sourceComponent: AppDialog {
            maxWidth: shell.rowPanels.open === "invite" ? 420 : 360
            padding: 20
            onClosed: shell.rowPanels.close()
            content: Component {
                Loader {
                    objectName: "meRowPanel"
                    // Nothing while the dialog goes: the closed panel's model is gone.
                    sourceComponent: shell.rowPanels.open === "devices" ? devicesPanel
                                   : shell.rowPanels.open !== "" ? titledPanel : null
                }
            }
        }
    }
    Component {
        id: devicesPanel
        OnlineDevicesPanel {
            model: shell.rowPanels.devices
            wide: shell.wide
            onCloseRequested: shell.rowPanels.close()
        }
    }
    Component {
        id: titledPanel
        Column {
            width: parent ? parent.width : 0
            spacing: 14
            Text {
                width: parent.width
                text: shell.rowPanels.title
                color: Ui.theme.textPrimary
                font.pointSize: 17 * Ui.theme.textPoints
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            Loader {
                width: parent.width
                sourceComponent: shell.rowPanels.open === "reminders" ? remindersContent
                               : shell.rowPanels.open === "invite" ? inviteContent : null
            }
            PxButton {
                objectName: "meRowPanelClose"
                visible: shell.wide && shell.rowPanels.open === "reminders"
                width: parent.width
                height: 40
                label: shell.rowPanels.closeLabel
                onTapped: shell.rowPanels.close()
            }
        }
    }
    Component {
        id: remindersContent
        ReminderSettingsPanel {
            model: shell.rowPanels.reminders
        }
    }
    Component {
        id: inviteContent
        InvitePanel {
            model: shell.rowPanels.invite
            wide: shell.wide
        }
    }
    // The next-period confirmation.
    Loader {
        anchors.fill: parent
        active: shell.rowPanels !== null && Object.keys(shell.rowPanels.question).length > 0
        sourceComponent: AppDialog {
            onClosed: shell.rowPanels.answer(false)
            content: Component {
                PurchaseQuestion {
                    question: shell.rowPanels.question
                    onAnswered: (confirmed) => shell.rowPanels.answer(confirmed)
                }
            }
        }
    }

    SupportOverlay {
        anchors.fill: parent
        wide: shell.wide
        signedIn: true
    }
}
