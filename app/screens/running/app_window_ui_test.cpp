// The window as the app assembles it, under a real X server, against the fake panel and the
// fake chat: Home with its plan cards, Plans with the buy dialog and the confirm-order page, Me
// with its dialogs, and the support launcher and chat over them. A language switch changes every
// text they show; at the default window size and at 800 px nothing lies over anything else,
// and every text fits its card; tooltips take the theme's colours. With NEROVIK_SCREENSHOTS
// set, pictures of every screen in both sizes, themes and languages are saved there.
#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include <functional>

#include "app/lines/home_screen.h"
#include "app/lines/idle_lines_host.h"
#include "app/lines/lines_screen.h"
#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/running/account_screens.h"
#include "app/screens/running/purchase_shell.h"
#include "app/screens/running/settings_follower.h"
#include "app/screens/running/support_screens.h"
#include "app/screens/support/chat_test_support.h"
#include "app/shell/app_build.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/state/startup_signal.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/toasts.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_test_display.h"
#include "platform/urlopener/fake_url_opener.h"
#include "support/fake_panel.h"

// Its own namespace: the screens' tests share one unity source, and their helpers' names.
namespace nerovik::support::app_window {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;

// Answers with one fixed address and offers no second one, so the client built on it has only the
// fake panel to talk to. Neither method waits for anything.
class PanelAt final : public panel::ApiBaseSource {
 public:
  explicit PanelAt(std::string base) : base_(QString::fromStdString(base)) {}
  QCoro::Task<QString> currentApiBase() override { co_return QString(base_); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }

 private:
  QString base_;
};

// The visible items below `item` that `match` picks.
QList<QQuickItem*> shownWhere(QQuickItem* item, const std::function<bool(QQuickItem*)>& match) {
  // Parents are listed before their children, and siblings in child order, so the last entry is
  // the latest match in the tree. button() relies on this order. A match inside another match is
  // listed too.
  QList<QQuickItem*> found;
  // Stops the whole branch here. isVisible() already takes hidden parents into account, but
  // opacity() is the item's own value: a child of a fully transparent parent still reports 1 and
  // would be counted as shown.
  if (!item->isVisible() || item->opacity() == 0) return found;
  if (match(item)) found << item;
  for (QQuickItem* child : item->childItems())
    found << shownWhere(child, match);
  return found;
}

// Object names can repeat, as with the tiles and rows of a list, so this returns all of them.
// Callers that want one item use value(0), which gives a null pointer when the list is empty.
QList<QQuickItem*> shownNamed(QQuickItem* item, const QString& name) {
  return shownWhere(item, [&](QQuickItem* i) { return i->objectName() == name; });
}

// Types written in QML get a generated class name with a suffix, such as AppShell_QMLTYPE_12, so
// only the start is compared. A type whose name merely begins the same way matches as well.
QList<QQuickItem*> shownOfType(QQuickItem* item, const char* type) {
  return shownWhere(item, [&](QQuickItem* i) {
    return QString::fromLatin1(i->metaObject()->className()).startsWith(QLatin1String(type));
  });
}

// Returns each Text item's full string, even where it is elided, clipped or scrolled out of view.
// Text typed into input fields is not included, since those items are not QQuickText.
QStringList shownTexts(QQuickItem* item) {
  QStringList all;
  for (QQuickItem* text : shownWhere(item, [](QQuickItem* i) { return i->inherits("QQuickText"); }))
    all << text->property("text").toString();
  return all;
}

// The item's box in scene coordinates. The root object fills the view, so these are also the
// window coordinates that mouse events take.
QRectF sceneRect(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The part of an item that can be seen: cut by every clipping item above it.
QRectF seenRect(const QQuickItem* item) {
  // Starts from the whole box and shrinks it at each clipping parent. A button scrolled fully out
  // of its list ends as an empty rectangle, which overlap() never reports as a collision.
  QRectF seen = sceneRect(item);
  for (const QQuickItem* above = item->parentItem(); above; above = above->parentItem())
    if (above->clip()) seen = seen.intersected(sceneRect(above));
  return seen;
}

// Where a text item draws its letters: its painted width, not its box, when it overflows.
QRectF paintedRect(const QQuickItem* text) {
  // The larger of box and content counts. A 60 px box holding 84 px of unwrapped text gives 84;
  // one holding 40 px of text stays at 60. Height works the same way.
  const double width = std::max(text->width(), text->property("contentWidth").toDouble());
  const double height = std::max(text->height(), text->property("contentHeight").toDouble());
  return text->mapRectToScene(QRectF(0, 0, width, height));
}

// Two rectangles share more than a hairline.
bool overlap(const QRectF& a, const QRectF& b) {
  // Both sides must exceed half a pixel. With a ending at x = 100, b starting at 99.6 shares 0.4
  // px and passes as apart; b starting at 99 shares 1 px and overlaps if the heights meet too.
  const QRectF common = a.intersected(b);
  return common.width() > 0.5 && common.height() > 0.5;
}

std::string describe(const QRectF& r) {
  return QString("(%1,%2 %3x%4)")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .toStdString();
}

// Chinese letters among the texts; the language choice names itself in Chinese.
QStringList chineseTexts(const QStringList& texts) {
  // One Han letter anywhere marks the text, even among Latin words. Only a text that is exactly 中文
  // is let through; the same word inside a longer text is still reported.
  static const QRegularExpression han(QStringLiteral("\\p{Han}"));
  QStringList chinese;
  for (const QString& text : texts)
    if (text.contains(han) && text != u"中文") chinese << text;
  return chinese;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own fake panel,
// settings and window. The constructor only prepares them: a test must call showWindow() before it
// uses root() or any helper that looks for items.
class AppWindowUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The application object has to exist before the fixture does, because members such as the
    // QQuickView are built before the constructor's body runs.
    ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  }

  AppWindowUiTest() {
    panel_.AddAccount(R"({"email": "ada@example.com", "password": "pw",
        "info": {"email": "ada@example.com", "uuid": "u-ada", "balance": 0},
        "subscribe": {"plan_id": 7, "plan": {"id": 7, "name": "Standard"},
                      "email": "ada@example.com", "expired_at": 1900000000,
                      "transfer_enable": 214748364800, "u": 0, "d": 1073741824}})");
    // The longer periods cost less than paying by the month: 3 x 1500 = 4500 against 4000 for a
    // quarter, and 12 x 1500 = 18000 against 15000 for a year. The layout test needs that
    // difference, since it expects at least one tile to show a saving.
    panel_.Script("/api/v1/user/plan/fetch", R"([{"body": {"data": [
        {"id": 7, "name": "Standard", "show": 1, "renew": 1, "month_price": 1500,
         "quarter_price": 4000, "year_price": 15000, "transfer_enable": 200,
         "content": "Three regions."}]}}])");
    panel_.Script("/api/v1/user/order/fetch", R"([{"body": {"data": []}}])");
    panel_.Script("/api/v1/user/order/getPaymentMethod", R"([{"body": {"data": [
        {"id": 2, "name": "Alipay", "payment": "AlipayF2F"},
        {"id": 3, "name": "WeChat", "payment": "W"}]}}])");
    // Items that name no font of their own take the application's, so it is set before any QML
    // loads. The measured text widths then come from the theme's families and not from the
    // machine's default.
    QFont font;
    font.setFamilies(ui_.theme()->fontFamilies());
    QGuiApplication::setFont(font);
    // home_ is handed a pointer into shop_, which is declared earlier and so is destroyed later.
    home_.setSummaryCards(&shop_.summaryCards());
    // Home and Lines hold their own language flag, and this connection keeps it in step with the
    // texts. Any locale other than "en" counts as not English. Naming home_ as the context ends
    // the connection when home_ goes.
    QObject::connect(ui_.texts(), &ui::UiTexts::changed, &home_, [this] {
      home_.setEnglish(ui_.texts()->locale() == u"en");
      lines_.setEnglish(ui_.texts()->locale() == u"en");
    });
  }

  ~AppWindowUiTest() override {
    // The destructor's body runs while all members are still alive. Signing out, disposing the
    // chat controller and then letting the event loop settle gives queued work its last run before
    // the objects it refers to are destroyed.
    ui_.session()->setAuthStatus(0);
    if (support_.controller()) support_.controller()->dispose();
    runtime::settleEventLoop();
  }

  // Signs in, loads the lists and shows the window at 1280 x 720 with the shell.
  void showWindow() {
    ASSERT_TRUE(chat_.Ready());
    state::markStartupReady();  // as the running app is once its window shows
    // The lists are fetched after the sign-in and before the QML loads, so the pages find their
    // plans and orders already there when they are created.
    ASSERT_TRUE(finish(session_.signIn("ada@example.com", "pw"))->value);
    ASSERT_TRUE(finish(shop_.screens().lists().plans().refresh())->value);
    ASSERT_TRUE(finish(shop_.screens().lists().orders().refresh())->value);
    // The QML module and the context properties have to be in place before setSource(), because
    // bindings look these names up while the page loads.
    ui::registerUiModule(engine_);
    shop_.exposeTo(engine_);
    account_.exposeTo(engine_);
    support_.exposeTo(engine_);
    // A context property does not take ownership. home_ and lines_ stay members of the fixture and
    // have to outlive the engine.
    engine_.rootContext()->setContextProperty(QStringLiteral("homeScreen"), &home_);
    engine_.rootContext()->setContextProperty(QStringLiteral("linesScreen"), &lines_);
    view_.setFlags(Qt::Window | Qt::FramelessWindowHint);
    // Makes the root object follow the window's size, which is what resize() waits for.
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.setSource(QUrl(ui::kMainQml));
    // Without this check a QML error would surface later as missing items; here the first load
    // error is printed instead.
    ASSERT_EQ(view_.status(), QQuickView::Ready)
        << view_.errors().value(0).toString().toStdString();
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, 10000));
    resize(1280, 720);
    ui_.session()->setProperty("canContactSupport", true);
    // The window shows its tabs under status 2. The screenshot test uses 1 for the sign-in page,
    // and the destructor goes back to 0.
    ui_.session()->setAuthStatus(2);
    QTest::qWait(200);
  }

  void resize(int width, int height) {
    view_.resize(width, height);
    // The X server applies a new size later, not within the call, so this waits up to 3 s for the
    // root to have it. The pause after it gives layouts and animations time to finish before
    // anything is measured.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return root()->width() == width && root()->height() == height; }, 3000));
    QTest::qWait(150);
  }

  QQuickItem* root() const { return view_.rootObject(); }

  void setLanguage(const char* language) {
    // Changes the stored setting and not the texts directly. follower_ is what joins the settings
    // to the UI here, so each switch also exercises that path. The other settings are returned as
    // they came.
    providers_.appSetting.update([&](records::AppSettingProps props) {
      props.locale = std::string(language);
      return props;
    });
    QTest::qWait(100);
  }

  void openTab(int tab) {
    // Tabs go by number: 0 Home, 1 Lines, 2 Plans, 3 Orders, 4 Notices, 5 Me.
    ui_.tabs()->switchTab(tab);
    QTest::qWait(250);
  }

  void tap(QQuickItem* item) {
    ASSERT_TRUE(item);
    // The click goes to a point in the window, not to the item itself, so whatever lies on top at
    // the item's centre receives it. The item has to be in view and uncovered.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view_, Qt::LeftButton, {}, centre.toPoint());
    QTest::qWait(100);
  }

  // The last shown tappable item with this label (pages pushed later come later).
  QQuickItem* button(const QString& label) {
    // An item without a "tappable" property counts as tappable; one that has it set to false is
    // passed over. Taking the last match picks the button of the page or dialog on top when one
    // below has the same label.
    const auto found = shownWhere(root(), [&](QQuickItem* i) {
      const QVariant tappable = i->property("tappable");
      return i->property("label").toString() == label && (!tappable.isValid() || tappable.toBool());
    });
    return found.isEmpty() ? nullptr : found.back();
  }

  bool waitFor(const QString& text) {
    // The text must equal a whole shown text, not just part of one. On a timeout the comma
    // expression records a failure listing what was shown and then yields false, so callers can
    // wrap the call in ASSERT_TRUE or EXPECT_TRUE.
    return runUntil([&] { return shownTexts(root()).contains(text); }) ||
           (ADD_FAILURE() << text.toStdString() << " not in "
                          << shownTexts(root()).join('|').toStdString(),
            false);
  }

  // The buy dialog of the one plan, from its card.
  void openBuyDialog() {
    openTab(2);
    ASSERT_TRUE(waitFor(QStringLiteral("Standard")));
    // Buttons are found by their visible label, so the label has to follow the current language.
    const QString buy =
        ui_.texts()->locale() == u"en" ? QStringLiteral("Buy") : QStringLiteral("购买");
    tap(button(buy));
    ASSERT_TRUE(runUntil([&] { return !shownNamed(root(), "periodTile").isEmpty(); }));
    QTest::qWait(150);
  }

  void openCheckout() {
    // Passes through the buy dialog, so a caller has to run closePages() before it starts another
    // purchase.
    openBuyDialog();
    const QString place =
        ui_.texts()->locale() == u"en" ? QStringLiteral("Place order") : QStringLiteral("下单");
    tap(button(place));
    ASSERT_TRUE(runUntil([&] { return !shownNamed(root(), "optionSubtitle").isEmpty(); }));
    QTest::qWait(150);
  }

  void closePages() {
    // Either page may be absent, so calling this with nothing open does no harm; the language test
    // does so after every screen. The wait at the end holds until shop_ itself reports that both
    // are gone.
    if (auto* dialog = shop_.buyDialog()) QMetaObject::invokeMethod(dialog, "close");
    QTest::qWait(50);
    if (shop_.checkout()) QMetaObject::invokeMethod(shop_.checkout(), "close");
    ASSERT_TRUE(runUntil([&] { return shop_.page().isEmpty() && !shop_.buyDialog(); }));
    QTest::qWait(100);
  }

  QQuickItem* appShell() const { return shownOfType(root(), "AppShell").value(0); }

  void save(const QString& folder, const QString& name) {
    QTest::qWait(200);
    // Grabs what the window shows now, and the .png ending selects the format. A failed save is
    // recorded without stopping the pictures that follow.
    EXPECT_TRUE(view_.grabWindow().save(folder + u'/' + name + ".png")) << name.toStdString();
  }

  // Members are declared in the order they depend on each other: most take references to earlier
  // ones, and destruction runs in reverse. Moving one above something it uses would hand it an
  // object that is not yet built.
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  testing::ChatHome home_files_;
  testing::FakeChat chat_;
  PanelAt base_{panel_.BaseUrl()};
  // client_, session_ and support_ share one credentials store, so they all work from the same
  // sign-in.
  panel::PanelClient client_{base_, home_files_.credentials,
                             [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session_{client_, home_files_.credentials, home_files_.preferences};
  platform::urlopener::FakeUrlOpener opener_;
  // The settings the Me page's language and theme rows change, from the defaults.
  std::unique_ptr<state::AppGlobalState> global_ = [] {
    // The state is initialised and given a config before providers_, declared below, is built on
    // it.
    auto global = std::make_unique<state::AppGlobalState>();
    global->init(12);
    global->setConfig(std::make_shared<const records::Config>());
    return global;
  }();
  ui::UiApp ui_{nullptr};
  state::AppProviders providers_{*global_};
  account::SettingsFollower follower_{{providers_, ui_}};
  // The width callback reads view_, which is built last, so it may run only once the fixture is
  // complete. Both sizes the tests use, 1280 and 800, are above its limit of 700. Links go to the
  // fake opener.
  purchase::PurchaseShell shop_{
      {client_, session_, home_files_.blobs, ui_,
       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
       [] { return std::map<int, panel::PaySwitch>{}; },
       [] { return QStringLiteral("https://shop.example"); },
       [this] { return view_.width() >= 700; }, []() -> QCoro::Task<> { co_return; },
       shell::BrowserLaunch{nullptr, &opener_}, nullptr, [] { return true; }}};
  account::AccountScreens account_{
      {client_, session_, home_files_.preferences, home_files_.blobs, shell::appVersion()}, ui_};
  // The chat address comes from a lambda, so it is read when support_ asks for it and not while
  // the fixture is being built.
  SupportScreens support_{
      {home_files_.credentials,
       home_files_.preferences,
       home_files_.blobs,
       session_,
       [this] {
         return shell::SupportChannels{chat_.BaseUrl(), testing::kWebsiteToken, {}};
       },
       shell::appVersion(),
       "Nerovik/" + shell::appVersion(),
       shell::BrowserLaunch{nullptr, &opener_},
       nullptr,
       {},
       ui_.texts()}};
  // Home's line actions: no lines, nothing connected.
  lines::IdleLinesHost linesHost_ = [] {
    lines::IdleLinesHost host;
    host.state.ready = true;
    return host;
  }();
  lines::LatencyPalette palette_{ui_.theme()->textTertiary(), ui_.theme()->error()};
  lines::HomeScreen home_{
      linesHost_, lines::HomeScreen::Actions{[](bool) {}, [] {}, [] { return true; }, [] {}},
      palette_};
  lines::LinesScreen lines_{linesHost_, palette_};
  // Declared after everything the QML refers to, so the view goes first, then the engine, and only
  // then the objects their bindings read.
  QQmlEngine engine_;
  QQuickView view_{&engine_, nullptr};
};

// Switched from Chinese to English in the running window, the Plans tab, the buy dialog, the
// Me tab and the support launcher and chat show no Chinese text; switched back, they are
// Chinese again.
TEST_F(AppWindowUiTest, ALanguageSwitchChangesEveryVisibleTextAtOnce) {
  setLanguage("zh");
  showWindow();
  // Each entry opens its screen from wherever the window stands, and the loop closes pages and
  // chat again after every one.
  const auto screens = std::vector<std::pair<const char*, std::function<void()>>>{
      {"plans", [&] { openTab(2); }},
      {"buy dialog", [&] { openBuyDialog(); }},
      {"me", [&] { openTab(5); }},
      {"support chat",
       [&] {
         openTab(0);
         support_.setOpen(true);
         ASSERT_TRUE(runUntil([&] { return !shownNamed(root(), "supportPanel").isEmpty(); }));
         QTest::qWait(200);
       }},
  };
  for (const auto& [name, open] : screens) {
    SCOPED_TRACE(name);
    open();
    // Guards the next check: a screen that was empty or English from the start would otherwise
    // pass it without any switch having happened.
    EXPECT_FALSE(chineseTexts(shownTexts(root())).isEmpty()) << "not Chinese to begin with";
    setLanguage("en");
    const QStringList left = chineseTexts(shownTexts(root()));
    EXPECT_TRUE(left.isEmpty()) << left.join(" | ").toStdString();
    setLanguage("zh");
    // Latin letters alone prove nothing, since names such as Standard stay the same in both
    // languages. The check looks for whole words from the English interface instead: "Buy"
    // matches, "Buyer" would not.
    const QStringList english = shownTexts(root()).filter(QRegularExpression(
        QStringLiteral("\\b(Support|Plans|Buy|Live support|Close|Monthly|Sign out)\\b")));
    EXPECT_TRUE(english.isEmpty()) << english.join(" | ").toStdString();
    closePages();
    support_.setOpen(false);
  }
  // The launcher's own label, both ways.
  QQuickItem* launcher = shownNamed(root(), "supportLauncher").value(0);
  ASSERT_TRUE(launcher);
  EXPECT_TRUE(shownTexts(launcher).contains(QStringLiteral("客服")));
  setLanguage("en");
  EXPECT_TRUE(shownTexts(launcher).contains(QStringLiteral("Support")));
}

// At the default window size and at 800 px wide, in both languages: the support launcher lies
// over none of Home's buttons, a billing period's month count and its saving sit apart inside
// their tile, every payment method's subtitle fits its card, and a Me row's title ends before
// its values.
TEST_F(AppWindowUiTest, NothingLiesOverAnythingElseAtTheDefaultAndNarrowSizes) {
  showWindow();
  const struct {
    int width;
    int height;
    const char* language;
  } looks[] = {{1280, 720, "zh"}, {1280, 720, "en"}, {800, 700, "zh"}, {800, 700, "en"}};
  for (const auto& look : looks) {
    SCOPED_TRACE(
        QString("%1x%2 %3").arg(look.width).arg(look.height).arg(look.language).toStdString());
    setLanguage(look.language);
    resize(look.width, look.height);

    openTab(0);
    QQuickItem* launcher = shownNamed(root(), "supportLauncher").value(0);
    ASSERT_TRUE(launcher);
    const auto homeButtons = shownOfType(shownNamed(root(), "homePage").value(0), "PxButton");
    EXPECT_FALSE(homeButtons.isEmpty());
    for (QQuickItem* homeButton : homeButtons) {
      // The launcher counts with its whole box, a button only with the part that can be seen. A
      // button scrolled out of its clipped area is not under the launcher.
      EXPECT_FALSE(overlap(sceneRect(launcher), seenRect(homeButton)))
          << homeButton->property("label").toString().toStdString() << " "
          << describe(seenRect(homeButton)) << " under " << describe(sceneRect(launcher));
    }

    openBuyDialog();
    const auto tiles = shownNamed(root(), "periodTile");
    ASSERT_GE(tiles.size(), 2);
    bool savingShown = false;
    for (QQuickItem* tile : tiles) {
      QList<QRectF> parts;
      // A tile need not have every part, so missing ones are skipped. Each part is compared with
      // those found before it; with all three present that covers label and months, label and
      // saving, and months and saving.
      for (const char* part : {"periodLabel", "periodMonths", "periodSaving"}) {
        if (QQuickItem* item = shownNamed(tile, part).value(0)) {
          const QRectF drawn = item->inherits("QQuickText") ? paintedRect(item) : sceneRect(item);
          EXPECT_TRUE(sceneRect(tile).contains(drawn)) << part << describe(drawn);
          for (const QRectF& other : parts)
            EXPECT_FALSE(overlap(drawn, other)) << part << describe(drawn) << describe(other);
          parts << drawn;
          // Remembers that a saving was seen in some tile. Without it the comparison would also
          // pass if no tile ever showed one.
          savingShown |= std::string(part) == "periodSaving";
        }
      }
    }
    EXPECT_TRUE(savingShown);
    closePages();

    openCheckout();
    const auto subtitles = shownNamed(root(), "optionSubtitle");
    ASSERT_FALSE(subtitles.isEmpty());
    for (QQuickItem* subtitle : subtitles) {
      // Climbs from the subtitle to the payment method card around it. If there is none, the climb
      // ends at null and the assertion below fails.
      QQuickItem* card = subtitle;
      while (card && !card->objectName().startsWith(QLatin1String("method_")))
        card = card->parentItem();
      ASSERT_TRUE(card);
      EXPECT_TRUE(sceneRect(card).contains(paintedRect(subtitle)))
          << subtitle->property("text").toString().toStdString() << describe(paintedRect(subtitle))
          << " outside " << describe(sceneRect(card));
    }
    closePages();

    openTab(5);
    const auto rows = shownNamed(root(), "meRow");
    ASSERT_FALSE(rows.isEmpty());
    for (QQuickItem* row : rows) {
      QQuickItem* title = shownNamed(row, "meRowTitle").value(0);
      QQuickItem* values = shownNamed(row, "meRowValues").value(0);
      ASSERT_TRUE(title && values);
      for (QQuickItem* value : values->childItems()) {
        // Hidden or zero-width children take up no room in the row, and their position would say
        // nothing about the title.
        if (!value->isVisible() || value->width() == 0) continue;
        // Uses the title's painted end, since a title too long for its box would still run into
        // the value. Half a pixel is allowed: a title ending at 210.4 passes beside a value at
        // 210, one ending at 211 does not.
        EXPECT_LE(paintedRect(title).right(), sceneRect(value).left() + 0.5)
            << title->property("text").toString().toStdString() << " runs under "
            << value->property("text").toString().toStdString();
      }
    }
  }
}

// The About dialog sits in the middle of the window and names the build's version; the Me
// page's footer names it and the platform the build is for.
TEST_F(AppWindowUiTest, AboutDialogIsCentredAndNamesTheVersion) {
  showWindow();
  setLanguage("en");
  openTab(5);
  const QString footer = QStringLiteral("Nerovik ") + shell::appVersion() + QStringLiteral(" · ") +
                         shell::platformName();
  EXPECT_TRUE(shownTexts(root()).contains(footer)) << shownTexts(root()).join('|').toStdString();
  // The footer text above is itself built from appVersion(), so it would match whatever version
  // that returns. Comparing with the value the build passes in pins the number down.
  EXPECT_EQ(shell::appVersion(), QStringLiteral(NV_EXPECTED_VERSION));
#ifdef Q_OS_LINUX
  EXPECT_EQ(shell::platformName(), QStringLiteral("Linux"));
#endif
  for (const QSize size : {QSize(1280, 720), QSize(800, 700)}) {
    resize(size.width(), size.height());
    QQuickItem* shell = appShell();
    ASSERT_TRUE(shell);
    shell->setProperty("aboutOpen", true);
    ASSERT_TRUE(runUntil([&] { return !shownNamed(root(), "aboutDialog").isEmpty(); }));
    QTest::qWait(100);
    QQuickItem* frame = nullptr;
    // Other dialogs may use the same frame, so the one holding the About dialog is picked. Outer
    // frames are listed first, so with nested frames the innermost wins.
    for (QQuickItem* candidate : shownNamed(root(), "dialogFrame"))
      if (!shownNamed(candidate, "aboutDialog").isEmpty()) frame = candidate;
    ASSERT_TRUE(frame);
    const QPointF centre = sceneRect(frame).center();
    // The expected centre is 640, 360 in the large window and 400, 350 in the narrow one, with a
    // pixel allowed for rounding.
    EXPECT_NEAR(centre.x(), size.width() / 2.0, 1.0);
    EXPECT_NEAR(centre.y(), size.height() / 2.0, 1.0);
    QQuickItem* title = shownNamed(root(), "aboutTitle").value(0);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Nerovik ") + shell::appVersion());
    // Closed before the next size, so the dialog is opened and placed afresh there.
    shell->setProperty("aboutOpen", false);
    QTest::qWait(100);
  }
}

// A tooltip in the dark theme is drawn in the theme's colours, not the controls' light default.
TEST_F(AppWindowUiTest, TooltipsTakeTheThemesColours) {
  showWindow();
  for (const char* mode : {"dark", "light"}) {
    SCOPED_TRACE(mode);
    ui_.theme()->setMode(QString::fromLatin1(mode));
    QTest::qWait(100);
    QQuickItem* minimise = shownWhere(root(), [](QQuickItem* i) {
                             return i->property("iconName").toString() == u"remove";
                           }).value(0);
    ASSERT_TRUE(minimise);
    // Only hovers. The tooltip may take a moment to appear, so the search below is repeated until
    // it finds one.
    QTest::mouseMove(&view_, sceneRect(minimise).center().toPoint());
    QQuickItem* tip = nullptr;
    ASSERT_TRUE(runUntil([&] {
      // Searches from the window's content item, because popups are placed in an overlay beside
      // the root object and root() would not reach them.
      tip = shownNamed(view_.contentItem(), "toolTipBackground").value(0);
      return tip != nullptr;
    }));
    EXPECT_EQ(tip->property("color").value<QColor>(), ui_.theme()->card());
    // The label is not inside the background but next to it, so the texts are read from their
    // common parent.
    const QStringList texts = shownTexts(tip->parentItem());
    EXPECT_TRUE(texts.contains(ui_.texts()->minimize())) << texts.join('|').toStdString();
    // Moves the pointer off the button and waits until the tooltip is gone. Otherwise the next
    // mode could find the old one still showing.
    QTest::mouseMove(&view_, QPoint(5, view_.height() - 5));
    ASSERT_TRUE(
        runUntil([&] { return shownNamed(view_.contentItem(), "toolTipBackground").isEmpty(); }));
  }
}

// TUN switched off again is told with its reason.
TEST_F(AppWindowUiTest, TunRefusalToastSaysWhy) {
  showWindow();
  setLanguage("en");
  const struct {
    records::HelperRefusal refusal;
    const char* toast;
  } cases[] = {
      {records::HelperRefusal::missing,
       "The helper service TUN mode needs isn't installed, so TUN mode stays off"},
      {records::HelperRefusal::untrusted,
       "The helper service program isn't owned and protected by root, so TUN mode stays off"},
      {records::HelperRefusal::failed, "The helper service didn't start, so TUN mode stays off"},
      {records::HelperRefusal::declined,
       "Administrator permission wasn't granted, so TUN mode stays off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    // Clears the toast of the case before, so each case starts with none showing.
    ui_.toasts()->hide();
    // The reason is set before the count goes up, so whatever reacts to the count finds this
    // case's reason already there. Adding one to the current count makes every case a real change
    // of value.
    providers_.tunRefusal.set(c.refusal);
    providers_.tunDeniedCount.set(providers_.tunDeniedCount.value() + 1);
    EXPECT_TRUE(waitFor(QString::fromUtf8(c.toast)));
  }
}

// Pictures of every screen at 1280 x 720 and 800 x 700, light and dark, Chinese and English,
// into the folder NEROVIK_SCREENSHOTS names (tools/screenshots sets it).
TEST_F(AppWindowUiTest, ScreenshotsOfEveryScreen) {
  const QString folder = qEnvironmentVariable("NEROVIK_SCREENSHOTS");
  // An unset variable and an empty one both read as empty. The test is skipped before a window is
  // built, so ordinary runs don't pay for it.
  if (folder.isEmpty()) GTEST_SKIP() << "NEROVIK_SCREENSHOTS names no folder";
  ASSERT_TRUE(QDir().mkpath(folder));
  showWindow();
  // The steps build on each other and have to stay in this order. "checkout" closes the dialog
  // that "buy-dialog" left open, "orders" closes the confirm-order page, "support-chat" closes
  // About, and "home" signs in again after "sign-in".
  const std::vector<std::pair<const char*, std::function<void()>>> screens = {
      {"sign-in",
       [&] {
         ui_.session()->setAuthStatus(1);
         QTest::qWait(300);
       }},
      {"home",
       [&] {
         ui_.session()->setAuthStatus(2);
         openTab(0);
       }},
      {"lines", [&] { openTab(1); }},
      {"plans", [&] { openTab(2); }},
      {"buy-dialog", [&] { openBuyDialog(); }},
      {"checkout",
       [&] {
         closePages();
         openCheckout();
       }},
      {"orders",
       [&] {
         closePages();
         openTab(3);
       }},
      {"notices", [&] { openTab(4); }},
      {"me", [&] { openTab(5); }},
      {"about", [&] { appShell()->setProperty("aboutOpen", true); }},
      {"support-chat",
       [&] {
         appShell()->setProperty("aboutOpen", false);
         openTab(0);
         support_.setOpen(true);
         QTest::qWait(300);
       }},
  };
  // Two sizes, two themes and two languages make 8 looks; with 11 screens each, a full run saves
  // 88 pictures.
  for (const QSize size : {QSize(1280, 720), QSize(800, 700)}) {
    for (const char* theme : {"light", "dark"}) {
      for (const char* language : {"zh", "en"}) {
        resize(size.width(), size.height());
        ui_.theme()->setMode(QString::fromLatin1(theme));
        setLanguage(language);
        for (const auto& [name, open] : screens) {
          open();
          // Gives names such as home-1280x720-light-zh, so no picture overwrites another.
          save(folder, QString("%1-%2x%3-%4-%5")
                           .arg(name)
                           .arg(size.width())
                           .arg(size.height())
                           .arg(theme, language));
        }
        // The last step leaves the chat open, and it would otherwise still be open when the next
        // look starts.
        support_.setOpen(false);
        QTest::qWait(100);
      }
    }
  }
}

}  // namespace
}  // namespace nerovik::support::app_window
