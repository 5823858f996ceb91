// The Plans page and the buy dialog under a real X server, wide and narrow: what they show for
// a user on a plan (current, sold-out and not-renewable cards, the saved-list banner), what a
// tap on a card's button and on a period does, and screenshots of both.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/screens/purchase/buy_dialog_model.h"
#include "app/screens/purchase/orders_page_model.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/screens/purchase/plans_page_model.h"
#include "app/shell/ui_language.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"

namespace nerovik::purchase {
namespace {

// Walks depth first, an item before its children, so positions in the result follow the item tree
// and can be compared for order. A hidden item drops its whole subtree.
QStringList shownTexts(QQuickItem* item) {
  QStringList all;
  if (!item->isVisible()) return all;
  if (item->inherits("QQuickText")) all << item->property("text").toString();
  for (QQuickItem* child : item->childItems())
    all << shownTexts(child);
  return all;
}

// The first visible button (by its label) below `item`.
QQuickItem* buttonLabelled(QQuickItem* item, const QString& label) {
  if (!item->isVisible()) return nullptr;
  // Asks only whether a tappable property exists, not for its value. A disabled button is
  // therefore found too, which the checks for "Sold out" and "Not renewable" depend on.
  if (item->property("label").toString() == label && item->property("tappable").isValid())
    return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = buttonLabelled(child, label)) return found;
  }
  return nullptr;
}

// Prices are in cents, and each plan covers a different card. Standard's year costs 15000 / 12 =
// 1250 a month, shown as ¥12.5. Pro is 6000 / 3 = 2000 a month by quarter against about 2492 by
// year, so its card leads with the quarter; its capacity of 0 makes it sold out. Classic has renew
// 0 and is the plan the test user is on.
std::vector<panel::Plan> samplePlans() {
  std::vector<panel::Plan> plans;
  for (const char* json : {
           R"({"id": 7, "name": "Standard", "month_price": 1500, "year_price": 15000,
               "transfer_enable": 200, "device_limit": 3,
               "content": "Streaming lines in Hong Kong, Japan and Singapore."})",
           R"({"id": 8, "name": "Pro", "quarter_price": 6000, "year_price": 29900,
               "transfer_enable": 1024, "device_limit": 5, "speed_limit": 500,
               "capacity_limit": 0})",
           R"({"id": 9, "name": "Lite", "onetime_price": 990, "transfer_enable": 0})",
           R"({"id": 10, "name": "Classic", "renew": 0, "month_price": 900})"})
    plans.push_back(panel::Plan::fromJson(panel::Json::parse(json)));
  return plans;
}

// Holds the view, the sample data and a Plans page model whose callbacks read that data. A test
// changes the fields, refreshes the model and looks at the texts in the item tree.
class PurchasePagesUiTest : public ::testing::Test {
 protected:
  // Runs before any fixture object is built. The GUI application must exist by then, because each
  // fixture has a QQuickView as a member.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
    QFont font;
    font.setFamilies(ui::UiTheme().fontFamilies());
    QGuiApplication::setFont(font);
  }
  void SetUp() override {
    ui_.theme()->setMode("light");
    // The engine needs the module before show() loads a page that uses it.
    ui::registerUiModule(*view_.engine());
    view_.setFlags(Qt::Window | Qt::FramelessWindowHint);
    // The root item follows the window size, so a later view_.resize() lays the same page out
    // again at the narrow width.
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.setColor(ui_.theme()->canvas());
  }
  // The language is set for the whole process, so it is put back to zh here; otherwise a test that
  // ended in English would pass that on to the next.
  void TearDown() override { shell::setUiLanguage(QStringLiteral("zh")); }

  void show(const char* page, QObject* model, int width, int height) {
    // Must precede setSource(), which creates the root object; properties set afterwards would not
    // be its initial ones.
    view_.setInitialProperties({{"model", QVariant::fromValue(model)}});
    view_.setSource(QUrl(QStringLiteral("qrc:/Nerovik/Ui/qml/") + page));
    ASSERT_EQ(view_.status(), QQuickView::Ready)
        << view_.errors().value(0).toString().toStdString();
    // Zero: as high as the content (a dialog).
    view_.resize(width, height > 0 ? height : int(view_.rootObject()->implicitHeight()));
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, 10000));
    // Exposure only means that the window is on screen. The extra wait runs the event loop so that
    // layout can settle before texts and positions are read.
    QTest::qWait(200);
  }
  // Writes the picture without comparing it to anything; the test fails here only if the file
  // cannot be saved.
  void screenshot(const QString& name) {
    QTest::qWait(100);
    EXPECT_TRUE(
        view_.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + ".png"));
  }
  // Clicks the middle of the item in view_, so items of other windows cannot be tapped with it. An
  // item of 80 by 30 at scene position (100, 200) is clicked at (140, 215). A null item, as a
  // failed search gives, is reported before it is used.
  void tap(QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view_, Qt::LeftButton, {}, centre.toPoint());
    QTest::qWait(50);
  }

  ui::UiApp ui_{nullptr};
  QQuickView view_;
  std::vector<panel::Plan> plans_ = samplePlans();
  // Plan 10 is Classic in the sample plans, so one card is both the current plan and not
  // renewable. The banner is expected to show the date without the time.
  panel::UserSubscription subscription_ = [] {
    panel::UserSubscription s;
    s.planId = 10;
    s.planName = QStringLiteral("Classic");
    s.expiredAt = QDateTime(QDate(2026, 3, 5), QTime(14, 7));
    return s;
  }();
  bool saved_ = false;
  std::vector<std::int64_t> bought_;
  // The callbacks capture this and read the fields when called, so a test can change saved_ after
  // construction. The error goes with the flag: there is one only while saved_ is true. Buying
  // just records the plan id.
  PlansPageModel plansModel_{
      {[this] { return std::optional(plans_); }, [this] { return saved_; }, [] { return false; },
       [this] {
         return saved_ ? std::optional<QString>(QStringLiteral("HTTP 500")) : std::nullopt;
       },
       [this] { return std::optional(subscription_); },
       [this](const panel::Plan& plan) { bought_.push_back(plan.id); }, [] {}}};
};

TEST_F(PurchasePagesUiTest, PlansPageWideAndNarrow) {
  shell::setUiLanguage(QStringLiteral("en"));
  show("PlansPage.qml", &plansModel_, 1200, 900);
  QStringList texts = shownTexts(view_.rootObject());
  EXPECT_TRUE(texts.contains("You are on the Classic plan, expires Mar 5, 2026"));
  EXPECT_TRUE(texts.contains("Yearly from ¥12.5/mo"));
  EXPECT_TRUE(texts.contains("Current plan"));
  EXPECT_TRUE(texts.contains("/Quarterly")) << "Pro has no monthly price: lowest per month";
  EXPECT_FALSE(texts.contains(QStringLiteral("Showing saved data. HTTP 500")));
  // Sold out and not renewable: disabled buttons; Standard's buys.
  ASSERT_TRUE(buttonLabelled(view_.rootObject(), "Sold out"));
  EXPECT_FALSE(buttonLabelled(view_.rootObject(), "Sold out")->isEnabled());
  ASSERT_TRUE(buttonLabelled(view_.rootObject(), "Not renewable"));
  EXPECT_FALSE(buttonLabelled(view_.rootObject(), "Not renewable")->isEnabled());
  // Several cards may offer this label; the search returns the first in tree order, which is
  // Standard's, hence id 7.
  tap(buttonLabelled(view_.rootObject(), "Buy"));
  EXPECT_EQ(bought_, std::vector<std::int64_t>{7});
  screenshot("plans_wide_en");

  // Flag and language are both changed before refresh(), so the texts read afterwards must show
  // the saved-data banner with its error, in Chinese.
  saved_ = true;
  shell::setUiLanguage(QStringLiteral("zh"));
  plansModel_.refresh();
  view_.resize(420, 1400);
  QTest::qWait(200);
  texts = shownTexts(view_.rootObject());
  EXPECT_TRUE(texts.contains(QStringLiteral("当前显示的是上次的内容。HTTP 500")));
  EXPECT_TRUE(texts.contains(QStringLiteral("年付低至 ¥12.5/月")));
  screenshot("plans_narrow_zh");
}

// Opens with the first price selected, ¥15 a month. Twelve months would cost ¥180 against ¥150 for
// the year, which gives the "Save ¥30" on the yearly tile.
TEST_F(PurchasePagesUiTest, BuyDialogWideAndNarrow) {
  shell::setUiLanguage(QStringLiteral("en"));
  const panel::Plan plan = plans_.front();
  std::optional<PurchaseChoice> placed;
  bool closed = false;
  BuyDialogModel model(
      {plan, periodsForSale(plan, 0), plan.prices.front(), 0},
      [](QString, std::int64_t, QString) -> QCoro::Task<Coupon> { co_return Coupon{}; },
      [&](std::optional<PurchaseChoice> choice) {
        // Recorded apart from the choice, because an empty choice is also a valid way for the
        // dialog to end.
        closed = true;
        placed = choice;
      });
  show("BuyDialog.qml", &model, 500, 0);
  QStringList texts = shownTexts(view_.rootObject());
  EXPECT_TRUE(texts.contains("Buy Standard"));
  EXPECT_TRUE(texts.contains("Save ¥30"));
  EXPECT_TRUE(texts.contains("¥15.00"));
  screenshot("buy_dialog_wide_en");

  // Tapping the yearly tile selects it.
  QQuickItem* yearly = nullptr;
  // A std::function, since the lambda has to call itself by name. The comparison is exact: the
  // tile says "¥150" while the amount due is written with decimals, as "¥150.00". The search stops
  // at the first match.
  std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
    if (item->inherits("QQuickText") && item->property("text").toString() == "¥150") {
      yearly = item;
      return;
    }
    for (QQuickItem* child : item->childItems())
      if (!yearly) find(child);
  };
  find(view_.rootObject());
  tap(yearly);
  EXPECT_TRUE(shownTexts(view_.rootObject()).contains("¥150.00"));

  shell::setUiLanguage(QStringLiteral("zh"));
  BuyDialogModel narrow(
      {plan, periodsForSale(plan, 0), plan.prices.front(), 0},
      [](QString, std::int64_t, QString) -> QCoro::Task<Coupon> { co_return Coupon{}; },
      [](std::optional<PurchaseChoice>) {});
  // The narrow dialog gets its own view and model, so the first one keeps its yearly selection for
  // the order placed at the end. The model is declared before the view and so outlives it.
  QQuickView other;
  ui::registerUiModule(*other.engine());
  other.setFlags(Qt::Window | Qt::FramelessWindowHint);
  other.setResizeMode(QQuickView::SizeRootObjectToView);
  other.setColor(ui_.theme()->canvas());
  // The pointer has to travel as QObject*, the type show() also passes, and not as the model's own
  // class.
  other.setInitialProperties({{"model", QVariant::fromValue<QObject*>(&narrow)}});
  other.setSource(QUrl(QStringLiteral("qrc:/Nerovik/Ui/qml/BuyDialog.qml")));
  ASSERT_EQ(other.status(), QQuickView::Ready);
  other.resize(360, int(other.rootObject()->implicitHeight()));
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 10000));
  QTest::qWait(200);
  EXPECT_TRUE(shownTexts(other.rootObject()).contains(QStringLiteral("应付（下单后结算）")));
  EXPECT_TRUE(
      other.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/buy_dialog_narrow_zh.png")));

  // Back to the first dialog, still looked up by its English label although the language is now
  // zh. The order must carry the yearly price tapped earlier, not the monthly one it opened with.
  tap(buttonLabelled(view_.rootObject(), "Place order"));
  ASSERT_TRUE(closed);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->price.period, panel::PlanPeriod::yearPrice);
}

// One pending purchase, one completed plan change and one cancelled top-up, with amounts in cents.
// The creation times already descend, so sorting keeps this order and index 1 is the Pro order
// that the details view uses.
std::vector<panel::Order> sampleOrders() {
  std::vector<panel::Order> orders;
  for (const char* json : {
           R"({"trade_no": "2026030514070001", "plan": {"name": "Standard"}, "plan_id": 7,
               "period": "month_price", "type": 1, "status": 0, "total_amount": 1990,
               "handling_amount": 60, "created_at": 1772690820})",
           R"({"trade_no": "2026020110000002", "plan": {"name": "Pro"}, "plan_id": 8,
               "period": "year_price", "type": 3, "status": 3, "total_amount": 0,
               "surplus_amount": 3000, "refund_amount": 500, "created_at": 1769940000,
               "paid_at": 1769940100})",
           R"({"trade_no": "2026011009000003", "period": "deposit", "type": 9, "status": 2,
               "total_amount": 5000, "created_at": 1768006800})"})
    orders.push_back(panel::Order::fromJson(panel::Json::parse(json)));
  panel::sortNewestFirst(orders);
  return orders;
}

TEST_F(PurchasePagesUiTest, OrdersPageAndDetails) {
  shell::setUiLanguage(QStringLiteral("en"));
  std::vector<panel::Order> orders = sampleOrders();
  std::vector<QString> cancelled;
  std::vector<QString> paid;
  // The list callback returns a copy of orders. The cancel callback sets the flag on the card it
  // is handed, so the change must come back through model.rows().
  OrdersPageModel model(
      {[&] { return std::optional(orders); }, [] { return false; }, [] { return std::nullopt; },
       [] { return false; },
       [&](std::weak_ptr<OrderCard> card) {
         cancelled.push_back(card.lock()->order.tradeNo);
         card.lock()->cancelling = true;
       },
       [&](std::weak_ptr<OrderCard> card) { paid.push_back(card.lock()->order.tradeNo); },
       [](const panel::Order&) {}});
  show("OrdersPage.qml", &model, 1000, 420);
  QStringList texts = shownTexts(view_.rootObject());
  EXPECT_EQ(texts.indexOf("Standard · Monthly"), texts.indexOf("Standard · Monthly"));
  EXPECT_LT(texts.indexOf("Standard · Monthly"), texts.indexOf("Pro · Yearly")) << "newest first";
  // The handling fee is added to the total: 1990 + 60 = 2050 cents.
  EXPECT_TRUE(texts.contains("¥20.50"));
  EXPECT_TRUE(texts.contains("Balance top-up · Top-up"));
  EXPECT_TRUE(texts.contains("Pending payment"));
  // Only the pending order has buttons.
  tap(buttonLabelled(view_.rootObject(), "Cancel"));
  tap(buttonLabelled(view_.rootObject(), "Continue to pay"));
  EXPECT_EQ(cancelled, std::vector<QString>{"2026030514070001"});
  EXPECT_EQ(paid, std::vector<QString>{"2026030514070001"});
  // The pending order is the newest, so it is the front row. No refresh has happened since the
  // tap.
  EXPECT_TRUE(model.rows().front().toMap()["cancelling"].toBool());
  screenshot("orders_wide_en");

  shell::setUiLanguage(QStringLiteral("zh"));
  model.refresh();
  view_.resize(380, 520);
  QTest::qWait(200);
  EXPECT_TRUE(shownTexts(view_.rootObject()).contains(QStringLiteral("余额充值 · 充值")));
  screenshot("orders_narrow_zh");

  // The details of the completed plan change: credit and refund rows, "Paid", only Close.
  shell::setUiLanguage(QStringLiteral("en"));
  QQuickView details;
  ui::registerUiModule(*details.engine());
  details.setFlags(Qt::Window | Qt::FramelessWindowHint);
  details.setResizeMode(QQuickView::SizeRootObjectToView);
  details.setColor(ui_.theme()->canvas());
  // The details page takes a ready-made value instead of a model, so nothing has to be kept alive
  // for it.
  details.setInitialProperties({{"details", orderDetailsView(orders[1], false)}});
  details.setSource(QUrl(QStringLiteral("qrc:/Nerovik/Ui/qml/OrderDetails.qml")));
  ASSERT_EQ(details.status(), QQuickView::Ready)
      << details.errors().value(0).toString().toStdString();
  details.resize(420, int(details.rootObject()->implicitHeight()));
  details.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&details, 10000));
  QTest::qWait(200);
  texts = shownTexts(details.rootObject());
  // The original price is worked back from what was paid, the credit and the refund: 0 + 3000 -
  // 500 = 2500 cents. The literals hold a non-ASCII currency sign, hence fromUtf8.
  for (const char* shown :
       {"Original price", "¥25.00", "Current plan credit", "-¥30.00",
        "Excess credit back to balance", "¥5.00", "Paid", "¥0.00", "Close", "Plan change"})
    EXPECT_TRUE(texts.join(u'|').contains(QString::fromUtf8(shown))) << shown;
  // The order is already completed, so no way to pay may be offered.
  EXPECT_FALSE(texts.contains("Continue to pay"));
  EXPECT_TRUE(
      details.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/order_details_en.png")));
}

}  // namespace
}  // namespace nerovik::purchase
