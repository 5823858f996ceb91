import QtQuick
import Nerovik.Ui

// What the purchase flows put over the shell: the confirm-order, payment and activation pages
// (each over the one before, covering the tabs), then the buy dialog, the order details, the method
// sheet and the flows' questions. `flow` is the app's purchase object.
Item {
    id: overlay
    required property var flow
    property bool wide: true
    visible: overlay.flow.page !== "" || buy.active || details.active || sheet.active || question.active

    // One pushed page: built with its model once (not bound to it, so a model dropped while
    // the page goes away is never read as none), the layout followed.
    component PageSlot: Loader {
        id: slot
        property var pageModel: null
        property string file
        anchors.fill: parent
        onPageModelChanged: {
            if (pageModel)
                setSource(file, {model: pageModel})
            else
                source = ""
        }
        onLoaded: if ("wide" in item) item.wide = Qt.binding(() => overlay.wide)
        // Taps do not reach the shell below.
        MouseArea { anchors.fill: parent; z: -1; enabled: slot.pageModel !== null }
    }
    PageSlot { id: checkoutSlot; file: "CheckoutPage.qml"; pageModel: overlay.flow.checkout }
    PageSlot { id: browserSlot; file: "BrowserPayPage.qml"; pageModel: overlay.flow.browserPay }
    PageSlot { id: paymentSlot; file: "PaymentPage.qml"; pageModel: overlay.flow.payment }
    PageSlot { id: activationSlot; file: "PaidActivationPage.qml"; pageModel: overlay.flow.activation }

    Loader {
        id: buy
        anchors.fill: parent
        active: overlay.flow.buyDialog !== null
        sourceComponent: AppDialog {
            maxWidth: 560
            padding: 0
            onClosed: overlay.flow.buyDialog.close()
            content: Component {
                BuyDialog { model: overlay.flow.buyDialog; width: parent ? parent.width : 0 }
            }
        }
    }
    Loader {
        id: details
        anchors.fill: parent
        active: Object.keys(overlay.flow.orderDetails).length > 0
        sourceComponent: AppDialog {
            maxWidth: 440
            padding: 0
            onClosed: overlay.flow.closeOrderDetails()
            content: Component {
                OrderDetails {
                    details: overlay.flow.orderDetails
                    width: parent ? parent.width : 0
                    onClose: overlay.flow.closeOrderDetails()
                    onPay: overlay.flow.payDetailsOrder()
                    onCancelOrder: overlay.flow.cancelDetailsOrder()
                }
            }
        }
    }
    Loader {
        id: sheet
        anchors.fill: parent
        active: Object.keys(overlay.flow.methodSheet).length > 0
        sourceComponent: AppDialog {
            maxWidth: 420
            onClosed: overlay.flow.chooseMethod("")
            content: Component {
                PaymentMethodSheetContent {
                    sheet: overlay.flow.methodSheet
                    onChosen: (key) => overlay.flow.chooseMethod(key)
                }
            }
        }
    }
    Loader {
        id: question
        anchors.fill: parent
        active: Object.keys(overlay.flow.question).length > 0
        sourceComponent: AppDialog {
            maxWidth: overlay.flow.question.width || 360
            dismissible: overlay.flow.question.dismissible !== false
            onClosed: overlay.flow.answer(false)
            content: Component {
                PurchaseQuestion {
                    question: overlay.flow.question
                    onAnswered: (confirmed) => overlay.flow.answer(confirmed)
                }
            }
        }
    }
}
