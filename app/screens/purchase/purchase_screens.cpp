#include "app/screens/purchase/purchase_screens.h"

#include "app/panel/panel_notifier.h"

namespace nerovik::purchase {

PurchaseScreens::PurchaseScreens(panel::PanelClient& client, panel::PanelNotifier& session,
                                 storage::BlobStore& store, PurchaseHost& host,
                                 HomePageActions::Toggle toggle, std::function<bool()> darkTheme,
                                 PaymentSettings payment)
    : client_(client),
      session_(session),
      host_(host),
      payment_(std::move(payment)),
      lists_(client, session, store),
      gate_(
          host, [this] { return currentPlanId(session_); },
          [this](std::int64_t id) { return findPlan(lists_, client_, id); }),
      home_(std::move(toggle), gate_, host),
      plansPage_({[this] { return lists_.plans().shown(); },
                  [this] { return lists_.plans().showingSaved(); },
                  [this] { return lists_.plans().loading(); },
                  [this] { return lists_.plans().error(); },
                  [this] { return session_.state().subscription; },
                  [this](const panel::Plan& plan) { gate_.openBuyDialog(plan); },
                  [this] { lists_.plans().refresh(); }}),
      ordersPage_({[this] { return lists_.orders().shown(); },
                   [this] { return lists_.orders().showingSaved(); },
                   [this] { return lists_.orders().error(); }, std::move(darkTheme),
                   [this](std::weak_ptr<OrderCard> card) {
                     cancelOrderFlow(std::move(card), host_, client_, started_,
                                     [this] { refreshOrders(); });
                   },
                   [this](std::weak_ptr<OrderCard> card) {
                     payOrderFlow(std::move(card),
                                  {host_, client_, started_, [this] { refreshOrders(); },
                                   payment_.paySplits, payment_.siteBase, payment_.wide});
                   },
                   [this](const panel::Order& order) {
                     if (openOrder_) openOrder_(order);
                   }}) {
  lists_.plans().onChanged([this] { plansPage_.refresh(); });
  lists_.orders().onChanged([this] { ordersPage_.refresh(); });
  // The session keeps its listeners for its life, which may outlast these screens.
  session_.onStateChanged([this, alive = std::weak_ptr<bool>(alive_)](const panel::PanelState&) {
    if (alive.expired()) return;
    plansPage_.refresh();
    ordersPage_.refresh();
  });
}

void PurchaseScreens::refreshOrders() {
  lists_.orders().refresh();
  session_.refresh(/*silent=*/true);
}

}  // namespace nerovik::purchase
