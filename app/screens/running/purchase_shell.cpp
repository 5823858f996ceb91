/*
 * Shows the dialogs and pages of a purchase for QML and gives their answers back to the coroutines
 * that asked. A flow sets a model pointer or a QVariantMap, emits changed() and waits on a shared
 * ShellAnswer; the view's reply settles that answer and the flow goes on in a later event loop
 * turn. PurchaseScreens gets this object as its shell, so the plans, orders and payment code come
 * back here for dialogs, toasts and pay pages. The pages are children of this object held by
 * QPointer, and page() decides which one shows. Anything that replaces an open dialog or page must
 * first end the wait on it.
 */
#include "app/screens/running/purchase_shell.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <cmath>
#include <initializer_list>

#include "app/panel/panel_endpoints.h"
#include "app/panel/panel_notifier.h"
#include "app/runtime/event.h"
#include "app/screens/purchase/money.h"
#include "app/screens/purchase/orders_page_model.h"
#include "app/screens/purchase/purchase_requests.h"
#include "app/shell/error_registry.h"
#include "app/shell/ui_language.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_texts.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

// An answer the views give later: the flow waiting for it resumes on the next turn of the
// event loop, never inside the view's call that answered (which may still use its model).
template <typename T>
struct ShellAnswer {
  runtime::Event done;
  T value{};
  // Tells a settled answer from an untouched one, as `value` starts out as a valid result too:
  // false or an empty optional.
  bool answered = false;
};

// The first answer wins and later calls are ignored, so callers may settle without checking. The
// timer's copy of `pending` keeps the event alive until it is set.
template <typename T>
void settleAnswer(const std::shared_ptr<ShellAnswer<T>>& pending, T value) {
  if (pending->answered) return;
  pending->answered = true;
  pending->value = std::move(value);
  QTimer::singleShot(0, [pending] { pending->done.set(); });
}

// Drops a page's model on the next turn: its own code may be running under the call.
template <typename Model>
void dropModel(QPointer<Model>& model) {
  // The QPointer would become null only once the object is destroyed. Clearing it by hand makes
  // page() stop reporting the page right away.
  if (model) model->deleteLater();
  model = nullptr;
}

// The answer of a page that goes with it: the first result drops the page, tells the view and
// ends the flow's wait; later ones are ignored.
template <typename Model, typename T>
auto closingAnswer(PurchaseShell& shell, QPointer<Model>& page,
                   std::shared_ptr<ShellAnswer<T>> pending) {
  return [&shell, &page, pending](T result) {
    // The check must come before dropModel(): `page` refers to the shell's field, which may hold a
    // newer page by now, and a late result from the old one would drop its successor.
    if (pending->answered) return;
    dropModel(page);
    emit shell.changed();
    settleAnswer(pending, std::move(result));
  };
}

using PayAnswer = ShellAnswer<std::optional<bool>>;

// A pay page's predecessor is told that another method was chosen and goes; the answer the new
// page will give.
template <typename Model>
std::shared_ptr<PayAnswer> replacePayPage(QPointer<Model>& page) {
  // If this call answers the old page through closingAnswer(), `page` is already null afterwards
  // and dropModel() does nothing.
  if (page) page->useAnotherMethod();
  dropModel(page);
  return std::make_shared<PayAnswer>();
}

// Shows the new pay page, starts it and waits for its answer.
template <typename Model>
QCoro::Task<std::optional<bool>> showPayPage(PurchaseShell& shell, QPointer<Model>& page,
                                             Model* model, std::shared_ptr<PayAnswer> pending) {
  // The page is stored and announced before start(), because start() may give an answer at once.
  // closingAnswer() must then find the page in its field to drop it; stored afterwards, an
  // answered page would stay on screen.
  page = model;
  emit shell.changed();
  model->state().start();
  // After the wait only `pending` is read, since the model may have been deleted by then.
  co_await pending->done.wait();
  co_return pending->value;
}

}  // namespace

PurchaseShell::PurchaseShell(Sources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
  if (sources_.resolver) {
    // A resolver handed in is only borrowed and must outlive this object; otherwise one is made
    // and owned here. The rest of the code uses resolver_ in both cases.
    resolver_ = sources_.resolver;
  } else {
    ownResolver_ = std::make_unique<GatewayWalker>();
    resolver_ = ownResolver_.get();
  }
  // Must exist before the summary cards: their callbacks and the connection below use screens_.
  screens_ = std::make_unique<PurchaseScreens>(
      sources_.client, sources_.session, sources_.blobs, *this, sources_.toggle,
      [this] { return sources_.ui.theme()->dark(); },
      PurchaseScreens::PaymentSettings{sources_.paySplits, sources_.siteBase, sources_.wide});
  summaryCards_ = std::make_unique<SummaryCardsModel>(
      SummaryCardsModel::Source{[this] { return sources_.session.state().subscription; },
                                [this]() -> std::optional<panel::Plan> {
                                  const auto& subscription = sources_.session.state().subscription;
                                  const auto plans = screens_->lists().plans().shown();
                                  // No plan is returned without a subscription, before the plans
                                  // list has been loaded, or when the list lacks the
                                  // subscription's plan.
                                  if (!subscription || !plans) return std::nullopt;
                                  for (const panel::Plan& plan : *plans)
                                    if (plan.id == subscription->planId) return plan;
                                  return std::nullopt;
                                },
                                [this](std::int64_t planId, std::optional<QString> periodKey) {
                                  screens_->gate().openPlanPurchase(planId, std::move(periodKey));
                                },
                                [this] { switchToPlans(); }});
  // The Plans page model changes with the session and with the plans list, as the cards do.
  QObject::connect(&screens_->plansPage(), &PlansPageModel::changed, summaryCards_.get(),
                   &SummaryCardsModel::refresh);
  // The trade number is kept beside the view's map because paying or cancelling from the details
  // needs it later.
  screens_->setOrderOpener([this](const panel::Order& order) {
    detailsTradeNo_ = order.tradeNo;
    orderDetails_ = orderDetailsView(order, sources_.ui.theme()->dark());
    emit changed();
  });
  // The activation page's lines follow the subscription as the panel state changes.
  sources_.session.onStateChanged(
      [shell = QPointer<PurchaseShell>(this)](const panel::PanelState&) {
        if (shell && shell->activation_) emit shell->activation_->changed();
      });
  // The tabs and the pages pushed over them read their texts in the current language.
  QObject::connect(sources_.ui.texts(), &ui::UiTexts::changed, this, [this] { followLanguage(); });
  // Null when no application object exists; the pages are then not told of a resume.
  if (qGuiApp) {
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive) resumed();
                     });
  }
}

PurchaseShell::~PurchaseShell() = default;

void PurchaseShell::followLanguage() {
  screens_->plansPage().refresh();
  screens_->ordersPage().refresh();
  summaryCards_->refresh();
  for (QObject* page :
       std::initializer_list<QObject*>{buyDialog_.data(), checkout_.data(), payment_.data(),
                                       browserPay_.data(), activation_.data()}) {
    // The pages have different types, so their changed() signal is called by name through the
    // meta-object. Renaming it in one of them would still compile but leave that page in the old
    // language.
    if (page) QMetaObject::invokeMethod(page, "changed");
  }
  emit changed();
}

void PurchaseShell::exposeTo(QQmlEngine& engine) {
  QQmlContext* context = engine.rootContext();
  context->setContextProperty(QStringLiteral("purchaseShell"), this);
  context->setContextProperty(QStringLiteral("plansScreen"), &screens_->plansPage());
  context->setContextProperty(QStringLiteral("ordersScreen"), &screens_->ordersPage());
}

// The order of the tests is the stacking order. With a checkout and a payment page both open the
// result is "payment"; once the payment page goes, it is "checkout" again. Empty means that no
// page covers the tabs.
QString PurchaseShell::page() const {
  if (activation_) return QStringLiteral("activation");
  if (payment_) return QStringLiteral("payment");
  if (browserPay_) return QStringLiteral("browser");
  if (checkout_) return QStringLiteral("checkout");
  return {};
}

void PurchaseShell::answer(bool confirmed) {
  if (!answer_) return;
  // The callback is taken out before anything is emitted or called, so a nested answer() finds
  // none and returns, and a question opened by a handler is not overwritten.
  auto answer = std::exchange(answer_, nullptr);
  question_.clear();
  emit changed();
  answer(confirmed);
}

// An empty key closes the sheet without a choice, and the waiting flow gets an empty optional.
void PurchaseShell::chooseMethod(const QString& key) {
  if (!chooseMethod_) return;
  auto choose = std::exchange(chooseMethod_, nullptr);
  methodSheet_.clear();
  emit changed();
  choose(key);
}

void PurchaseShell::closeOrderDetails() {
  orderDetails_.clear();
  detailsTradeNo_.clear();
  emit changed();
}

void PurchaseShell::payDetailsOrder() {
  // Copied first, because closeOrderDetails() clears detailsTradeNo_. cancelDetailsOrder() keeps
  // the same order for the same reason.
  const QString tradeNo = detailsTradeNo_;
  closeOrderDetails();
  screens_->ordersPage().pay(tradeNo);
}

void PurchaseShell::cancelDetailsOrder() {
  const QString tradeNo = detailsTradeNo_;
  closeOrderDetails();
  screens_->ordersPage().cancel(tradeNo);
}

void PurchaseShell::showToast(const QString& text, bool error) {
  sources_.ui.toasts()->show(text, error);
}

void PurchaseShell::showActionToast(const QString& text, const QString& label,
                                    std::function<void()> action) {
  sources_.ui.toasts()->showAction(text, label, std::move(action));
}

void PurchaseShell::showActionableError(const QString& text, std::function<void()> retry,
                                        bool allowSwitchLine) {
  // The actions are those the classifier recorded for this message; a message it never
  // classified is a plain error toast, even with a retry at hand.
  const std::optional<shell::ErrorInfo> info = shell::ErrorRegistry::lookup(text);
  // The lookup goes by the message text itself, so callers must pass the classified text
  // unchanged; one added word would lose the buttons.
  const std::vector<shell::NvErrorAction> actions =
      info ? shell::availableActions(*this, *info, allowSwitchLine)
           : std::vector<shell::NvErrorAction>{};
  if (actions.empty()) {
    sources_.ui.toasts()->show(text, true);
    return;
  }
  std::vector<ui::Toasts::Action> buttons;
  for (shell::NvErrorAction action : actions) {
    QString label;
    switch (action) {
      case shell::NvErrorAction::retry:
        label = pickText(QStringLiteral("重试"), QStringLiteral("Retry"));
        break;
      case shell::NvErrorAction::switchLine:
        label = pickText(QStringLiteral("切换线路"), QStringLiteral("Switch line"));
        break;
      case shell::NvErrorAction::contactSupport:
        label = pickText(QStringLiteral("联系客服"), QStringLiteral("Contact support"));
        break;
    }
    // Each button holds its own copy of `retry`, as the toast outlives this call.
    buttons.push_back({label, [this, action, retry] { shell::runAction(*this, action, retry); }});
  }
  sources_.ui.toasts()->showActions(text, std::move(buttons));
}

bool PurchaseShell::canContactSupport() const {
  return sources_.canContactSupport && sources_.canContactSupport();
}

void PurchaseShell::contactSupport() {
  emit sources_.ui.session()->contactSupport();
}

void PurchaseShell::switchToLinesTab() {
  // The pages lie over the tabs, so they go first; otherwise the tab would change underneath them.
  closePages();
  sources_.ui.tabs()->switchTo(records::NvTab::lines);
}

void PurchaseShell::switchToPlans() {
  closePages();
  sources_.ui.tabs()->switchTo(records::NvTab::plans);
}

QCoro::Task<std::optional<PurchaseChoice>> PurchaseShell::openBuyDialog(BuyDialogRequest request) {
  // A dialog still open is closed while buyDialog_ points to it, so that its own flow can end
  // before the field is reused.
  if (buyDialog_) buyDialog_->close();
  auto pending = std::make_shared<ShellAnswer<std::optional<PurchaseChoice>>>();
  auto* model = new BuyDialogModel(
      std::move(request),
      [this](QString code, std::int64_t planId, QString periodKey) {
        return checkCoupon(sources_.client, std::move(code), planId, std::move(periodKey));
      },
      closingAnswer(*this, buyDialog_, pending), this);
  buyDialog_ = model;
  emit changed();
  co_await pending->done.wait();
  co_return pending->value;
}

QCoro::Task<bool> PurchaseShell::ask(QVariantMap question) {
  answer(false);  // a question still open is declined
  auto pending = std::make_shared<ShellAnswer<bool>>();
  question_ = std::move(question);
  answer_ = [pending](bool confirmed) { settleAnswer(pending, confirmed); };
  emit changed();
  co_await pending->done.wait();
  co_return pending->value;
}

QCoro::Task<bool> PurchaseShell::showConfirmDialog(ConfirmDialog dialog) {
  return ask({{"title", dialog.title},
              {"icon", dialog.icon},
              {"message", dialog.message},
              {"confirmLabel", dialog.confirmLabel},
              {"cancelLabel", pickText(QStringLiteral("取消"), QStringLiteral("Cancel"))},
              {"danger", dialog.danger},
              {"dismissible", true}});
}

QCoro::Task<bool> PurchaseShell::showBillConfirmation(const panel::Order& bill,
                                                      std::int64_t feeCents) {
  const auto yuan = [](std::int64_t cents) {
    return QStringLiteral("¥") + formatMoney(cents, true);
  };
  // A bill with nothing to pay has no fee, whatever the method would charge.
  const std::int64_t fee = bill.totalCents <= 0 ? 0 : feeCents;
  // The subtotal adds back what was taken off. With 800 cents due, a discount of 100, a surplus of
  // 50 and 50 from the balance, the rows read 1000, 800 and a separate fee, which is not added to
  // the amount due. A negative total shows as 0 due.
  QVariantList rows{
      QVariantMap{{"label", pickText(QStringLiteral("小计"), QStringLiteral("Subtotal"))},
                  {"amount", yuan(bill.totalCents + bill.discountCents + bill.surplusCents +
                                  bill.balanceCents)}},
      QVariantMap{{"label", pickText(QStringLiteral("应付"), QStringLiteral("Due"))},
                  {"amount", yuan(std::max<std::int64_t>(bill.totalCents, 0))}},
      QVariantMap{{"label", pickText(QStringLiteral("手续费"), QStringLiteral("Fee"))},
                  {"amount", yuan(fee)}}};
  // Marked as not dismissible, unlike showConfirmDialog(), since declining withdraws the order, as
  // the message says. Another ask() still declines it with false.
  return ask(
      {{"title", pickText(QStringLiteral("确认账单"), QStringLiteral("Confirm bill"))},
       {"icon", QStringLiteral("receipt_long")},
       {"message",
        pickText(QStringLiteral("已按当前套餐剩余价值与账户余额重新结算，金额以此账单为准。取消"
                                "将撤销本订单。"),
                 QStringLiteral("The order was settled against your current plan's remaining "
                                "value and your balance; this bill is final. Cancelling "
                                "withdraws the order."))},
       {"rows", rows},
       {"note", bill.totalCents <= 0
                    ? pickText(QStringLiteral("本单已全部抵扣，无需另外支付。"),
                               QStringLiteral("Fully covered, nothing more to pay."))
                    : QString()},
       {"confirmLabel", pickText(QStringLiteral("确认支付"), QStringLiteral("Confirm payment"))},
       {"cancelLabel", pickText(QStringLiteral("取消"), QStringLiteral("Cancel"))},
       {"danger", false},
       {"width", 400},
       {"dismissible", false}});
}

QCoro::Task<std::optional<PaymentMethod>> PurchaseShell::choosePaymentMethod(
    PaymentMethodSheet sheet) {
  chooseMethod(QString());  // a sheet still open is closed
  auto pending = std::make_shared<ShellAnswer<std::optional<PaymentMethod>>>();
  QVariantList rows;
  for (const PaymentMethodSheet::Row& row : sheet.rows)
    rows.append(QVariantMap{{"key", row.method.key()},
                            {"name", row.method.name},
                            {"subtitle", row.subtitle},
                            {"icon", row.icon},
                            {"selected", row.selected}});
  methodSheet_ = {
      {"title", sheet.title}, {"heading", sheet.heading}, {"amount", sheet.amount}, {"rows", rows}};
  // The rows are copied into the callback because the view sends back only a key, which is matched
  // to its method here.
  chooseMethod_ = [pending, rowsOfSheet = sheet.rows](const QString& key) {
    std::optional<PaymentMethod> chosen;
    // An empty or unknown key leaves `chosen` empty, which counts as closing the sheet. If two
    // rows share a key, the last one wins.
    for (const PaymentMethodSheet::Row& row : rowsOfSheet)
      if (!key.isEmpty() && row.method.key() == key) chosen = row.method;
    settleAnswer(pending, std::move(chosen));
  };
  emit changed();
  co_await pending->done.wait();
  co_return pending->value;
}

// No flow waits on the checkout page through a ShellAnswer, so it can be dropped without an
// answer.
void PurchaseShell::closeCheckout() {
  if (!checkout_) return;
  dropModel(checkout_);
  emit changed();
}

// Dialogs and pages with a waiting flow are told first and dropped after that; dropped without an
// answer, they would leave their flows waiting forever. The activation page and an open question
// are not touched.
void PurchaseShell::closePages() {
  if (buyDialog_) buyDialog_->close();
  chooseMethod(QString());
  if (payment_) payment_->useAnotherMethod();
  if (browserPay_) browserPay_->useAnotherMethod();
  dropModel(payment_);
  dropModel(browserPay_);
  dropModel(checkout_);
  emit changed();
}

void PurchaseShell::openCheckout(const panel::Plan& plan, const PurchaseChoice& choice) {
  closeCheckout();
  // Read once per opening: the page keeps the layout it was opened with.
  const bool wide = sources_.wide && sources_.wide();
  // The factory lambda captures `plan` and `choice` by reference, so it must run before this
  // method returns.
  checkout_ = new CheckoutPageModel(
      [&](std::function<void()> onChange) {
        CheckoutState::Services services;
        services.startPayment = [this](PaymentStart start) {
          // Lets callerShown() tie this payment to the checkout page; showPaidActivation() resets
          // it.
          paymentFromCheckout_ = true;
          return startPayment(std::move(start), *this, sources_.client,
                              screens_->startedPayMethods());
        };
        services.showPaidActivation = [this](QString periodKey, std::int64_t planId,
                                             QString tradeNo) {
          return showPaidActivation(std::move(periodKey), planId, std::move(tradeNo));
        };
        services.fetchOrders = [this] { return panel::fetchOrders(sources_.client); };
        services.refreshOrders = [this] { screens_->refreshOrders(); };
        services.balanceCents = [this] {
          const auto& user = sources_.session.state().user;
          // Rounded rather than cut off, because a decimal amount is rarely exact in binary: 0.29
          // * 100 comes out just below 29 and would be cut to 28 cents. Without a user the balance
          // is 0.
          return user ? std::llround(user->balance * 100) : std::int64_t{0};
        };
        services.siteBase = sources_.siteBase;
        services.paySplits = sources_.paySplits;
        return std::make_unique<CheckoutState>(plan, choice, sources_.client, *this,
                                               std::move(services), std::move(onChange));
      },
      [this] { closeCheckout(); }, wide, [this] { return sources_.session.state().subscription; },
      this);
  emit changed();
}

QCoro::Task<std::optional<bool>> PurchaseShell::openPaymentPage(PaymentPageParams params) {
  // Must run before the new model is made: it ends the old page's wait and empties the field that
  // the new answer callback refers to.
  auto pending = replacePayPage(payment_);
  // The factory moves `params` and copies `pending` by reference capture, so it has to run before
  // `pending` is moved into showPayPage() below.
  auto* model = new PaymentPageModel(
      [&](std::function<void()> onChange) {
        return std::make_unique<PaymentPageState>(
            std::move(params), sources_.client, *this, *resolver_,
            [this](const QUrl& url) { return openBrowser(url); },
            closingAnswer(*this, payment_, pending), std::move(onChange));
      },
      [this] { emit sources_.ui.session()->contactSupport(); }, this);
  auto shown = showPayPage(*this, payment_, model, std::move(pending));
  const std::optional<bool> answer = co_await std::move(shown);
  co_return answer;
}

QCoro::Task<std::optional<bool>> PurchaseShell::openBrowserPayPage(
    QString tradeNo, std::int64_t amountCents, QString link, std::optional<QString> methodName) {
  // Same steps as in openPaymentPage(), but on a field of its own, so an open payment page is not
  // replaced by this call.
  auto pending = replacePayPage(browserPay_);
  auto* model = new BrowserPayPageModel(
      [&](std::function<void()> onChange) {
        return std::make_unique<BrowserPayPageState>(
            std::move(tradeNo), amountCents, std::move(link), std::move(methodName),
            sources_.client, *this, [this](const QUrl& url) { return openBrowser(url); },
            closingAnswer(*this, browserPay_, pending), std::move(onChange));
      },
      this);
  auto shown = showPayPage(*this, browserPay_, model, std::move(pending));
  const std::optional<bool> answer = co_await std::move(shown);
  co_return answer;
}

void PurchaseShell::launch(const QUrl& url) {
  openBrowser(url);
}

bool PurchaseShell::openBrowser(const QUrl& url) {
  return shell::openExternalUrl(url, sources_.browser);
}

// A payment started from the checkout counts as having its caller on screen only while that page
// is open; other payments always do.
bool PurchaseShell::callerShown() const {
  return paymentFromCheckout_ ? !checkout_.isNull() : true;
}

QCoro::Task<> PurchaseShell::showPaidActivation(QString periodKey, std::int64_t planId,
                                                QString tradeNo) {
  closePages();
  dropModel(activation_);
  // The checkout was closed above. Left set, the flag would make callerShown() return false for
  // later payments that do not come from a checkout.
  paymentFromCheckout_ = false;
  // The page replaced here can no longer be answered: the flow waiting on it ends now, else
  // it would wait forever and keep its frames (the whole checkout's chain).
  if (auto endWait = std::exchange(endActivationWait_, nullptr)) endWait();
  auto pending = std::make_shared<ShellAnswer<bool>>();
  // May stay set after the page was closed normally: settling an answer twice has no effect. The
  // value is not read, only the end of the wait counts.
  endActivationWait_ = [pending] { settleAnswer(pending, false); };
  PaidActivationState::Services services;
  services.orderStatus = [this](QString trade) {
    return getOrderStatus(sources_.client, std::move(trade));
  };
  // Not silent: a failed refresh must reach the run, which shows it and tells a failed
  // activation from a slow one.
  services.refreshPanel = [this]() -> QCoro::Task<> {
    auto refreshing = sources_.session.refresh(/*silent=*/false);
    co_await std::move(refreshing);
  };
  // Read anew on each call, so it shows what the refreshes brought, while the state below is given
  // the subscription as it stands when the page is built.
  services.currentSubscription = [this] { return sources_.session.state().subscription; };
  services.refreshSubscription = [this]() -> QCoro::Task<> {
    // Without a refresh function the step counts as done at once.
    if (!sources_.refreshSubscription) co_return;
    auto refreshing = sources_.refreshSubscription();
    co_await std::move(refreshing);
  };
  auto* model = new PaidActivationModel(
      [&](std::function<void()> onChange) {
        return std::make_unique<PaidActivationState>(
            std::move(tradeNo), sources_.session.state().subscription, planId, std::move(periodKey),
            std::move(services), std::move(onChange));
      },
      [this, pending] {
        // A replaced page was already settled by endActivationWait_, so its late close stops here
        // and does not drop the new page held in activation_.
        if (pending->answered) return;
        dropModel(activation_);
        // Back to home: the pages pushed over the shell are gone, the Home tab shows.
        sources_.ui.tabs()->switchTo(records::NvTab::home);
        emit changed();
        screens_->refreshOrders();
        settleAnswer(pending, true);
      },
      this);
  activation_ = model;
  emit changed();
  // Started only after the page is stored and announced, so changes during the first refresh reach
  // a page that is already shown.
  model->state().refresh();
  co_await pending->done.wait();
}

// Runs each time the application becomes active, for example when the user returns from paying in
// the browser, and passes that on to whichever pay pages are open.
void PurchaseShell::resumed() {
  if (payment_) payment_->state().resumed();
  if (browserPay_) browserPay_->state().resumed();
}

}  // namespace nerovik::purchase
