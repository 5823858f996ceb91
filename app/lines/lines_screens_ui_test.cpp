// Home and Lines under a real X server (Xvfb, started by the test) with the CJK fonts, over a
// recording stand-in for the app's line actions: pictures of both pages wide and narrow, in both
// languages and themes; a tapped row or frequent line reaches the line choice, the search
// narrows the drawn rows, the compact card swaps the line tile for the map at 680 px, a
// failed subscription refresh leads Home with its retry, and Home's announcement bar closes and
// its newest-notice strip opens the Notices tab.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/lines/earth_player.h"
#include "app/lines/flag_icon.h"
#include "app/lines/home_screen.h"
#include "app/lines/line_pictures.h"
#include "app/lines/lines_screen.h"
#include "app/lines/map_geometry.h"
#include "app/lines/map_projection.h"
#include "app/lines/rate_text.h"
#include "app/lines/region_map.h"
#include "app/lines/region_of.h"
#include "app/runtime/manual_clock.h"
#include "app/screens/account/plan_warning_banner.h"
#include "app/screens/purchase/summary_cards_model.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"

namespace nerovik::lines {
namespace {

// Thirty lines in the names subscriptions use, Chinese and English, some with a rate.
LinesState screenLines() {
  const char* names[] = {"香港 01 IEPL",  "香港 02 IEPL 1.5x",
                         "HK Premium 03", "Hong Kong 04",
                         "日本 东京 01",  "Japan Osaka 02",
                         "JP 03 2x",      "美国 洛杉矶 01",
                         "US Seattle 02", "United States 03",
                         "新加坡 01",     "Singapore 02",
                         "SG 03",         "台湾 01",
                         "Taiwan 02",     "韩国 首尔 01",
                         "Korea 02",      "英国 伦敦 01",
                         "UK London 02",  "德国 法兰克福 01",
                         "Germany 02",    "法国 巴黎 01",
                         "加拿大 01",     "澳大利亚 悉尼 01",
                         "印度 01",       "Brazil 01",
                         "土耳其 01",     "Netherlands 01",
                         "Relay A",       "Relay B"};
  LinesState state;
  state.ready = true;
  state.groupName = "Nerovik";
  for (const char* name : names) {
    LineItem line;
    line.name = name;
    line.region = regionOf(name);
    line.type = "TROJAN";
    line.rate = rateText(name);
    state.lines.push_back(line);
  }
  state.infoNodes = {"剩余流量：120 GB", "套餐到期：2027-01-01"};
  state.currentLine = "香港 01 IEPL";
  return state;
}

int hongKongLines(const LinesState& state) {
  int count = 0;
  for (const auto& line : state.lines)
    count += line.region == "HK" ? 1 : 0;
  return count;
}

// Records what the pages ask of the app; a chosen line becomes the current one.
class RecordingLinesHost final : public LinesHost {
 public:
  LinesState state = screenLines();
  std::vector<std::string> selected;
  int toggles = 0;
  int homeOpened = 0;
  int tests = 0;
  int refreshes = 0;
  std::vector<QString> toasts;
  std::function<void()> stateChanged;

  LinesState linesState() const override { return state; }
  std::vector<bool> autoSelects;
  QCoro::Task<void> setAutoSelect(bool on) override {
    autoSelects.push_back(on);
    state.currentLine = on ? *state.autoPickName : *state.autoPickNow;
    if (stateChanged) stateChanged();
    co_return;
  }
  QCoro::Task<void> selectLine(std::string name) override {
    selected.push_back(name);
    state.currentLine = name;
    if (stateChanged) stateChanged();
    co_return;
  }
  void showToast(const QString& text, const QString&) override { toasts.push_back(text); }
  records::ConnStatus connectionStatus() const override { return records::ConnStatus::off; }
  bool connecting() const override { return false; }
  QCoro::Task<std::optional<QString>> toggleConnection() override {
    ++toggles;
    co_return std::nullopt;
  }
  void showErrorWithAction(const QString&, std::function<void()>) override {}
  void openHomeTab() override {
    ++homeOpened;
    ui::UiApp::instance()->tabs()->switchTab(0);
  }
  QCoro::Task<void> testGroupDelays() override {
    ++tests;
    co_return;
  }
  QCoro::Task<std::optional<QString>> refreshSubscription() override {
    ++refreshes;
    co_return std::nullopt;
  }
};

class LinesScreensUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process's shared application on its own Xvfb: it is never deleted, so what Qt keeps
    // for it (pictures of the image providers among them) stays reachable to the end.
    ASSERT_NE(ui::testGuiApp(), nullptr) << "Xvfb is missing (package xvfb)";
    ui_ = new ui::UiApp(nullptr);
    QFont font;
    font.setFamilies(ui_->theme()->fontFamilies());
    QGuiApplication::setFont(font);
  }

  static void TearDownTestSuite() { delete ui_; }

  void SetUp() override {
    ui_->toasts()->hide();
    ui_->texts()->setLanguage("zh");
    ui_->theme()->setMode("light");
    ui_->tabs()->switchTab(0);

    const LatencyPalette palette{ui_->theme()->textTertiary(), ui_->theme()->error()};
    lines_ = std::make_unique<LinesScreen>(host_, palette);
    home_ = std::make_unique<HomeScreen>(
        host_,
        HomeScreen::Actions{[this](bool global) { globalChosen_.push_back(global); },
                            [] { ui::UiApp::instance()->tabs()->switchTab(1); },
                            [] { return ui::UiApp::instance()->tabs()->currentTab() == 0; },
                            [] { ui::UiApp::instance()->tabs()->switchTab(4); }},
        palette);
    host_.stateChanged = [this] { showState(); };
    showState();
    const std::int64_t delays[] = {45, 89, 90, 299, 300, 399, 400, -1, 0, 1600};
    for (std::size_t i = 0; i < host_.state.lines.size(); ++i) {
      const std::optional<std::int64_t> delay =
          i < std::size(delays) ? std::optional(delays[i]) : std::nullopt;
      lines_->setDelay(host_.state.lines[i].name, delay);
      home_->setDelay(host_.state.lines[i].name, delay);
    }
    home_->setRecentLines({"香港 01 IEPL", "Japan Osaka 02", "gone", "US Seattle 02"});
    home_->setConnection({records::ConnStatus::on, false, false}, 3'723'000, 1'234, 5'600'000);
    home_->setSettings(false, true, true);
    QObject::connect(ui_->texts(), &ui::UiTexts::changed, lines_.get(),
                     [this] { followLanguage(); });
    QObject::connect(ui_->theme(), &ui::UiTheme::changed, lines_.get(), [this] {
      const LatencyPalette next{ui_->theme()->textTertiary(), ui_->theme()->error()};
      lines_->setPalette(next);
      home_->setPalette(next);
    });

    engine_ = std::make_unique<QQmlEngine>();
    ui::registerUiModule(*engine_);
    engine_->rootContext()->setContextProperty("homeScreen", home_.get());
    engine_->rootContext()->setContextProperty("linesScreen", lines_.get());
    exposeLinePictures(*engine_);
    view_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
    view_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setSource(QUrl(ui::kMainQml));
    ASSERT_EQ(view_->status(), QQuickView::Ready)
        << view_->errors().value(0).toString().toStdString();
    view_->resize(1280, 800);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get(), 10000));
    ui_->session()->setAuthStatus(2);
    QTest::qWait(50);
  }

  // Switches to the Lines tab and waits until its table is drawn: that takes a later frame, and a
  // loaded machine needs more than one.
  void openLinesTab() {
    ui_->tabs()->switchTab(1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return !shown(root(), "searchInput").isEmpty() &&
                 drawnRowNames().size() > hongKongLines(host_.state);
        },
        5000));
  }

  void TearDown() override {
    view_.reset();
    engine_.reset();
    home_.reset();
    lines_.reset();
  }

  void showState() {
    lines_->show(host_.state);
    home_->showLines(host_.state);
  }

  void followLanguage() {
    const bool english = ui_->texts()->locale().startsWith(QLatin1String("en"));
    lines_->setEnglish(english);
    home_->setEnglish(english);
  }

  QQuickItem* root() const { return view_->rootObject(); }

  // Resizes the window and waits until the root has taken the size (a loaded machine may take
  // a while), then a frame more.
  void resizeTo(int width, int height) const {
    view_->resize(width, height);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return root()->width() == width && root()->height() == height; }, 3000));
    QTest::qWait(30);
  }

  QImage shot(const QString& name) const {
    QTest::qWait(150);  // a frame or two after the change
    QImage image = view_->grabWindow();
    EXPECT_TRUE(image.save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + ".png"));
    return image;
  }

  // The visible items below `item` named `name`.
  static QList<QQuickItem*> shown(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> found;
    if (!item->isVisible()) return found;
    if (item->objectName() == name) found << item;
    for (QQuickItem* child : item->childItems())
      found << shown(child, name);
    return found;
  }

  // How far apart two colours are: the sum of their channels' differences.
  static int colourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
  }

  // Every text the item tree shows.
  static QStringList texts(QQuickItem* item) {
    QStringList all;
    if (!item->isVisible()) return all;
    const QVariant text = item->property("text");
    if (text.isValid() && item->inherits("QQuickText")) all << text.toString();
    for (QQuickItem* child : item->childItems())
      all << texts(child);
    return all;
  }

  // The line names the table draws (its rows inside the list's visible area).
  QStringList drawnRowNames() const {
    QStringList names;
    QQuickItem* list = shown(root(), "linesPage").value(0);
    if (list == nullptr) return names;
    for (QQuickItem* row : shown(list, "lineRow")) {
      const QPointF top = row->mapToItem(list, QPointF(0, 0));
      if (top.y() + row->height() > 0 && top.y() < list->height())
        names << row->property("name").toString();
    }
    return names;
  }

  void click(QQuickItem* item) const {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // Types `text` into the focused item, one character per key press (CJK included).
  void type(const QString& text) const {
    for (const QChar character : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
      QGuiApplication::sendEvent(view_.get(), &press);
      QGuiApplication::sendEvent(view_.get(), &release);
    }
  }

  QQuickItem* rowNamed(const QString& name) const {
    for (QQuickItem* row : shown(root(), "lineRow"))
      if (row->property("name").toString() == name) return row;
    return nullptr;
  }

  static inline ui::UiApp* ui_ = nullptr;

  RecordingLinesHost host_;
  std::vector<bool> globalChosen_;
  std::unique_ptr<LinesScreen> lines_;
  std::unique_ptr<HomeScreen> home_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(LinesScreensUiTest, PicturesOfHomeAndLinesWideAndNarrowInBothLanguagesAndThemes) {
  const struct {
    const char* language;
    const char* theme;
    const char* connected;
    const char* takeover;
    const char* all;
  } cases[] = {
      {"zh", "light", "已连接", "TUN · 系统代理", "全部"},
      {"zh", "dark", "已连接", "TUN · 系统代理", "全部"},
      {"en", "light", "Connected", "TUN · System proxy", "All"},
      {"en", "dark", "Connected", "TUN · System proxy", "All"},
  };
  for (const auto& c : cases) {
    const QString tag = QString("%1-%2").arg(c.language, c.theme);
    SCOPED_TRACE(tag.toStdString());
    ui_->texts()->setLanguage(c.language);
    ui_->theme()->setMode(c.theme);
    for (const int width : {1280, 690}) {
      resizeTo(width, 800);
      ui_->tabs()->switchTab(0);
      shot(QString("home-%1-%2").arg(width).arg(tag));
      const QStringList home = texts(root());
      EXPECT_TRUE(home.contains(QString::fromUtf8(c.connected))) << width;
      EXPECT_TRUE(home.contains(QString::fromUtf8(c.takeover))) << width;
      EXPECT_TRUE(home.contains(QStringLiteral("↓ 5.3 MB/s"))) << width;

      ui_->tabs()->switchTab(1);
      const QImage lines = shot(QString("lines-%1-%2").arg(width).arg(tag));
      if (width == 1280) {
        // The navigation follows the language and theme set while the narrow layout hid it:
        // below its panel the page background, inside the user card the card's fill.
        EXPECT_EQ(lines.pixelColor(100, 796).name().toStdString(),
                  ui_->theme()->background().name().toStdString());
        QQuickItem* card = shown(root(), "userCard").value(0);
        ASSERT_TRUE(card);
        const QPointF inside = card->mapToScene(QPointF(4, card->height() / 2));
        const QColor fill = card->property("fill").value<QColor>();
        const QColor drawn = lines.pixelColor(inside.toPoint());
        EXPECT_LE(colourDistance(drawn, fill), 3)
            << drawn.name().toStdString() << " for " << fill.name().toStdString();
      }
      const QStringList page = texts(root());
      EXPECT_TRUE(page.contains(QString::fromUtf8(c.all))) << width;
      EXPECT_TRUE(page.contains(QStringLiteral("Japan Osaka 02"))) << width;
    }
  }
}

TEST_F(LinesScreensUiTest, WideRowsDrawTheirDelaysInTheirBandsAndTheirRates) {
  openLinesTab();
  const struct {
    const char* line;
    const char* text;
    QColor colour;
    const char* rate;
  } cases[] = {
      {"香港 02 IEPL 1.5x", "89", QColor(0x16, 0xB3, 0x64), "1.50x"},
      {"HK Premium 03", "90", QColor(0xF5, 0x9E, 0x0B), "—"},
      {"日本 东京 01", "300", ui_->theme()->error(), "—"},
      {"JP 03 2x", "400", ui_->theme()->error(), "2.0x"},
      {"美国 洛杉矶 01", "超时", ui_->theme()->error(), "—"},
      {"US Seattle 02", "…", ui_->theme()->textTertiary(), "—"},  // under test
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    QQuickItem* row = rowNamed(QString::fromUtf8(c.line));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property("latencyText").toString(), QString::fromUtf8(c.text));
    EXPECT_EQ(row->property("latencyColour").value<QColor>(), c.colour);
    EXPECT_EQ(row->property("rate").toString(), QString::fromUtf8(c.rate));
    EXPECT_EQ(row->property("subtitle").toString(), "TROJAN");  // the rate has its own column
    QQuickItem* flag = shown(row, "flagImage").value(0);
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->property("status").toInt(), 1);  // Image.Ready: the region's picture
  }
}

TEST_F(LinesScreensUiTest, StatusPillsDrawTheirHealthInItsColourOverTheirRowsColour) {
  openLinesTab();
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ui_->theme()->setMode(theme);
    QTest::qWait(300);  // the rows' colours follow the theme over 200 ms
    const QImage window = shot(QStringLiteral("lines-pills-") + theme);
    // A good, a busy, a down and an untested line; the first is the chosen one, in its colour.
    for (const char* line : {"香港 01 IEPL", "JP 03 2x", "美国 洛杉矶 01", "US Seattle 02"}) {
      SCOPED_TRACE(line);
      QQuickItem* row = rowNamed(QString::fromUtf8(line));
      ASSERT_TRUE(row);
      QQuickItem* pill = shown(row, "statusPill").value(0);
      ASSERT_TRUE(pill);
      EXPECT_EQ(pill->property("status").toInt(), 1);  // Image.Ready
      const QColor health = row->property("healthColour").value<QColor>();
      const QColor shade = row->property("shade").value<QColor>();
      // Inside its rounded end: a tenth of the health colour over the row.
      const QColor tint = ui_->theme()->tint(health, 0.10, shade);
      const QPoint end = pill->mapToScene(QPointF(5, pill->height() / 2)).toPoint();
      EXPECT_LE(colourDistance(window.pixelColor(end), tint), 4)
          << window.pixelColor(end).name().toStdString() << " for " << tint.name().toStdString();
      // The dot and the text in the health colour itself.
      const QRect box = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height())).toRect();
      int inked = 0;
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
          if (colourDistance(window.pixelColor(x, y), health) <= 12) ++inked;
      EXPECT_GE(inked, 12);
    }
  }
  ui_->theme()->setMode("light");
}

TEST_F(LinesScreensUiTest, FlagSizesAndBadges) {
  const struct {
    double size;
    FlagGeometry drawn;
  } sizes[] = {{33, {34, 26, 5}}, {20, {20, 15, 3}}, {29, {30, 23, 5}}, {18, {18, 14, 3}}};
  for (const auto& c : sizes)
    EXPECT_EQ(flagGeometry(c.size), c.drawn) << c.size;
  const struct {
    const char* code;
    bool pictured;
    const char* badge;
  } codes[] = {{"HK", true, "HK"},
               {"us", true, "US"},
               {"usa", false, "US"},
               {"ES", false, "ES"},
               {"", false, ""}};
  for (const auto& c : codes) {
    EXPECT_EQ(hasFlag(c.code), c.pictured) << c.code;
    EXPECT_EQ(flagBadgeText(c.code), c.badge) << c.code;
  }
}

TEST_F(LinesScreensUiTest, EveryFlagRendersIntoItsExactSizeCoveredToTheEdges) {
  ASSERT_EQ(flagCodes().size(), 65);
  for (const QString& code : flagCodes()) {
    SCOPED_TRACE(code.toStdString());
    for (const QSize pixels : {QSize(34, 26), QSize(20, 15)}) {
      const QImage flag = renderFlag(code, pixels);
      ASSERT_EQ(flag.size(), pixels);
      if (code == "np") continue;  // the one flag that is no rectangle
      // Covered: every edge pixel opaque, whatever the picture's own clip paths would have cut
      // and where two of its shapes meet.
      for (int x = 0; x < pixels.width(); ++x) {
        EXPECT_EQ(qAlpha(flag.pixel(x, 0)), 255) << x;
        EXPECT_EQ(qAlpha(flag.pixel(x, pixels.height() - 1)), 255) << x;
      }
      for (int y = 0; y < pixels.height(); ++y) {
        EXPECT_EQ(qAlpha(flag.pixel(0, y)), 255) << y;
        EXPECT_EQ(qAlpha(flag.pixel(pixels.width() - 1, y)), 255) << y;
      }
    }
  }
  EXPECT_TRUE(renderFlag("es", QSize(34, 26)).isNull());  // no picture shipped
}

TEST_F(LinesScreensUiTest, OneFlagOfOneSizeIsRasterisedOnce) {
  FlagImageProvider provider;
  QSize size;
  const QImage first = provider.requestImage("jp/34x26", &size, {});
  const QImage second = provider.requestImage("JP/34x26", &size, {});
  EXPECT_EQ(size, QSize(34, 26));
  EXPECT_EQ(first.cacheKey(), second.cacheKey());
  EXPECT_NE(provider.requestImage("jp/20x15", &size, {}).cacheKey(), first.cacheKey());
  EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);  // the rounded corner
}

TEST_F(LinesScreensUiTest, TappedRowsReachTheLineChoiceAndADoubleTapConnectsAndOpensHome) {
  openLinesTab();
  // The two taps are 100 ms apart on the app's clock, however long a loaded machine takes
  // between them.
  runtime::ManualClock clock;
  QQuickItem* row = rowNamed("Japan Osaka 02");
  ASSERT_TRUE(row);
  click(row);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host_.selected.empty(); }, 5000));
  ASSERT_EQ(host_.selected, std::vector<std::string>{"Japan Osaka 02"});
  EXPECT_EQ(host_.toggles, 0);
  EXPECT_EQ(ui_->tabs()->currentTab(), 1);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return rowNamed("Japan Osaka 02")->property("selected").toBool(); }, 5000));

  clock.advance(runtime::Millis(100));
  click(rowNamed("Japan Osaka 02"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return host_.homeOpened == 1; }, 5000));
  EXPECT_EQ(host_.toggles, 1);
  EXPECT_EQ(host_.homeOpened, 1);
  EXPECT_EQ(ui_->tabs()->currentTab(), 0);
}

TEST_F(LinesScreensUiTest, AutoSelectSwitchesByItsPillOrCardAndTheRowOfItsPickIsCurrent) {
  openLinesTab();
  EXPECT_TRUE(shown(root(), "autoSelectPill").isEmpty());  // no automatic member, no switch
  host_.state.autoPickName = "Auto";
  host_.state.autoPickNow = "Japan Osaka 02";
  showState();
  const struct {
    int width;
    const char* control;
  } layouts[] = {{1280, "autoSelectPill"}, {690, "autoSelectCard"}};
  std::vector<bool> expected;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.control);
    resizeTo(layout.width, 800);
    QQuickItem* control = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (control = shown(root(), layout.control).value(0)) != nullptr; }, 2000));
    // On its text, away from the switch: on, and the automatic pick's line is the current row.
    const QPointF text = control->mapToScene(QPointF(18, control->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, text.toPoint());
    expected.push_back(true);
    EXPECT_EQ(host_.autoSelects, expected);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          QQuickItem* row = rowNamed("Japan Osaka 02");
          return row != nullptr && row->property("selected").toBool();
        },
        2000));
    ASSERT_NE(rowNamed("香港 01 IEPL"), nullptr);
    EXPECT_FALSE(rowNamed("香港 01 IEPL")->property("selected").toBool());
    // Again: off, keeping the line it was using.
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, text.toPoint());
    expected.push_back(false);
    EXPECT_EQ(host_.autoSelects, expected);
    EXPECT_EQ(host_.state.currentLine, "Japan Osaka 02");
  }
}

TEST_F(LinesScreensUiTest, PagesAtRestDrawNoFrames) {
  // Nothing moves once a page is drawn and no row is testing: no frame after frame for nothing.
  lines_->setDelay("US Seattle 02", 120);
  for (const int tab : {1, 0}) {
    SCOPED_TRACE(tab);
    if (tab == 1) {
      openLinesTab();
    } else {
      ui_->tabs()->switchTab(0);
    }
    int frames = 0;
    const auto counting =
        QObject::connect(view_.get(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    // After the tab's own transition and its first pictures: half a second without a frame.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const int before = frames;
          QTest::qWait(500);
          return frames == before;
        },
        8000))
        << frames << " frames";
    QObject::disconnect(counting);
  }
}

// The sign-in page's globe is the animated earth: it turns while the page shows, in both
// themes and layouts, and goes with the page, after which the shell at rest draws nothing.
TEST_F(LinesScreensUiTest, TheSignInGlobeTurnsWhileThePageShowsAndStopsWithIt) {
  ASSERT_TRUE(QTest::qWaitFor([] { return EarthPlayer::shared().isReady(); }, 5000));
  ui_->session()->setAuthStatus(1);
  const struct {
    int width;
    int height;
    const char* theme;
  } cases[] = {{1280, 800, "light"}, {1280, 800, "dark"}, {420, 860, "light"}, {420, 860, "dark"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1x%2 %3").arg(c.width).arg(c.height).arg(c.theme).toStdString());
    ui_->theme()->setMode(c.theme);
    resizeTo(c.width, c.height);
    QQuickItem* earth = shown(root(), "earthView").value(0);
    ASSERT_TRUE(earth);
    EXPECT_TRUE(earth->property("running").toBool());
    EXPECT_EQ(earth->property("dark").toBool(), std::string(c.theme) == "dark");
    // A box twice the globe's size wide and 9/16 of that high, centred on the globe.
    QQuickItem* globe = shown(root(), "globe").value(0);
    ASSERT_TRUE(globe);
    EXPECT_DOUBLE_EQ(earth->width(), 2 * globe->width());
    EXPECT_DOUBLE_EQ(earth->height(), earth->width() * 9 / 16);
    const int first = earth->property("frame").toInt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return earth->property("frame").toInt() != first; }, 3000));
    // Drawn: the globe's middle is not the page's plain background.
    const QImage image =
        shot(QString("login-earth-%1x%2-%3").arg(c.width).arg(c.height).arg(c.theme));
    const QPointF centre = globe->mapToScene(QPointF(globe->width() / 2, globe->height() / 2));
    const double reach = globe->width() * 0.3;
    const QColor background = image.pixelColor(2, image.height() - 2);
    int drawn = 0;
    for (double y = centre.y() - reach; y < centre.y() + reach; y += 2)
      for (double x = centre.x() - reach; x < centre.x() + reach; x += 2)
        drawn += image.pixelColor(int(x), int(y)) != background ? 1 : 0;
    EXPECT_GT(drawn, 100);
    // Nothing of the animation outside its sphere (3/4 of the box's height): a ring just
    // outside it shows the page alone, as beside the globe.
    const double ratio = view_->devicePixelRatio();
    const QPointF beside = globe->mapToScene(QPointF(-4, globe->height() / 2));
    const QColor page = image.pixelColor((beside * ratio).toPoint());
    const double outside = earth->height() * 3 / 8 + 3;
    int stray = 0;
    for (int step = 0; step < 360; step += 2) {
      const double angle = step * M_PI / 180;
      const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * outside;
      stray += colourDistance(image.pixelColor((at * ratio).toPoint()), page) > 12 ? 1 : 0;
    }
    EXPECT_EQ(stray, 0) << page.name().toStdString();
  }

  ui_->session()->setAuthStatus(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "earthView").isEmpty(); }, 3000));
  int frames = 0;
  const auto counting =
      QObject::connect(view_.get(), &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const int before = frames;
        QTest::qWait(500);
        return frames == before;
      },
      8000))
      << frames << " frames";
  QObject::disconnect(counting);
}

TEST_F(LinesScreensUiTest, SearchNarrowsTheDrawnRows) {
  openLinesTab();
  QQuickItem* input = shown(root(), "searchInput").value(0);
  ASSERT_TRUE(input);

  const struct {
    const char* language;
    const char* query;
    int rows;
  } cases[] = {
      {"zh", "hk", hongKongLines(host_.state)},  // by the code, whatever the names say
      {"zh", "香港", hongKongLines(host_.state)},
      {"en", "香港", 2},  // the region's Chinese name only in the Chinese interface
      {"en", "osaka", 1},
      {"en", "   ", -1},  // all rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ui_->texts()->setLanguage(c.language);
    input->forceActiveFocus();
    QTest::keySequence(view_.get(), QKeySequence::SelectAll);
    QTest::keyClick(view_.get(), Qt::Key_Backspace);
    type(QString::fromUtf8(c.query));
    // The table is laid out again on a later frame; a slow build needs more than one.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const QStringList drawn = drawnRowNames();
          if (c.rows >= 0) return drawn.size() == c.rows;
          // Every drawn row, not only the first: on a loaded machine the rows below can still
          // show the last search's lines for a frame or two.
          if (drawn.size() <= hongKongLines(host_.state)) return false;
          for (int i = 0; i < drawn.size(); ++i)
            if (drawn[i].toStdString() != host_.state.lines[i].name) return false;
          return true;
        },
        5000));
    const QStringList names = drawnRowNames();
    if (c.rows < 0) {  // every line, from the first on, as far as the window shows them
      ASSERT_GT(names.size(), hongKongLines(host_.state));
      for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i].toStdString(), host_.state.lines[i].name);
    } else {
      EXPECT_EQ(names.size(), c.rows) << names.join(", ").toStdString();
    }
    if (QString::fromUtf8(c.query) == "hk") {
      for (const QString& name : names)
        EXPECT_EQ(regionOf(name.toStdString()), "HK") << name.toStdString();
    }
    EXPECT_EQ(shown(root(), "emptyTableText").size(), c.rows == 0 ? 1 : 0);
  }
}

TEST_F(LinesScreensUiTest, RegionChipNarrowsTheTableAndCountsItsLines) {
  openLinesTab();
  QQuickItem* hongKong = nullptr;
  for (QQuickItem* chip : shown(root(), "regionChip"))
    if (texts(chip).contains(QStringLiteral("香港"))) hongKong = chip;
  ASSERT_TRUE(hongKong);
  EXPECT_TRUE(texts(hongKong).contains(QString::number(hongKongLines(host_.state))));
  click(hongKong);
  QTest::qWait(50);
  EXPECT_EQ(drawnRowNames().size(), hongKongLines(host_.state));
  EXPECT_EQ(lines_->selectedRegion(), "HK");

  // A refresh without Hong Kong lines: back to All, every line drawn again, no Hong Kong chip.
  std::erase_if(host_.state.lines, [](const LineItem& line) { return line.region == "HK"; });
  host_.state.currentLine = host_.state.lines.front().name;
  showState();
  EXPECT_TRUE(QTest::qWaitFor([&] { return lines_->selectedRegion() == "all"; }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return drawnRowNames().size() > 4; }, 2000));
  EXPECT_EQ(drawnRowNames().value(0), QString::fromStdString(host_.state.lines.front().name));
  for (QQuickItem* chip : shown(root(), "regionChip"))
    EXPECT_FALSE(texts(chip).contains(QStringLiteral("香港")));
}

TEST_F(LinesScreensUiTest, HomeConnectsAndChoosesAFrequentLine) {
  resizeTo(690, 800);
  QQuickItem* button = shown(root(), "connectButton").value(0);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->property("status").toInt(), 2);  // drawn as connected
  home_->setConnection({records::ConnStatus::off, false, false}, 0, 0, 0);
  EXPECT_EQ(button->property("status").toInt(), 0);
  click(button);
  QTest::qWait(20);
  EXPECT_EQ(host_.toggles, 1);

  // The recent lines first (the current one and a gone one left out), then the lines in order.
  QStringList offered;
  for (QQuickItem* tile : shown(root(), "frequentLine"))
    offered << tile->property("line").toMap().value("name").toString();
  EXPECT_EQ(offered,
            (QStringList{"Japan Osaka 02", "US Seattle 02", "香港 02 IEPL 1.5x", "HK Premium 03"}));
  click(shown(root(), "frequentLine").value(0));
  QTest::qWait(20);
  EXPECT_EQ(host_.selected, std::vector<std::string>{"Japan Osaka 02"});
  ASSERT_EQ(host_.toasts.size(), 1u);
  EXPECT_EQ(host_.toasts[0], QStringLiteral("已切换到 Japan Osaka 02"));
  EXPECT_EQ(host_.toggles, 1);  // a frequent line never connects
}

TEST_F(LinesScreensUiTest, CompactCardEndsWithTheTileBelow680PixelsAndWithTheMapFromThere) {
  const struct {
    int height;
    bool map;
  } cases[] = {{679, false}, {680, true}, {900, true}, {600, false}};
  for (const auto& c : cases) {
    resizeTo(690, c.height);
    EXPECT_EQ(shown(root(), "compactMap").size(), c.map ? 1 : 0) << c.height;
    EXPECT_EQ(shown(root(), "compactTile").size(), c.map ? 0 : 1) << c.height;
  }
  shot("home-690x679-zh-light");
}

TEST_F(LinesScreensUiTest, MapPictureFollowsLineAndThemeAtOnceAndTheSizeAfterAPause) {
  QQuickItem* map = shown(root(), "regionMap").value(0);  // the wide card's
  ASSERT_TRUE(map);
  auto source = [map] { return map->property("source").toUrl().toString(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return map->property("status").toInt() == 1; }, 2000));
  EXPECT_TRUE(source().startsWith("image://regionmap/HK/")) << source().toStdString();
  EXPECT_TRUE(source().contains("/light/"));

  ui_->theme()->setMode("dark");
  EXPECT_TRUE(source().contains("/dark/"));
  host_.state.currentLine = "Japan Osaka 02";
  showState();
  EXPECT_TRUE(source().startsWith("image://regionmap/JP/"));

  const QString before = source();
  view_->resize(1100, 800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return root()->width() == 1100; }, 3000));
  EXPECT_EQ(source(), before);  // stretched meanwhile
  EXPECT_TRUE(QTest::qWaitFor([&] { return source() != before; }, 2000));
  EXPECT_TRUE(source().startsWith("image://regionmap/JP/"));
}

TEST_F(LinesScreensUiTest, ConnectButtonColoursArcAndPressesFollowTheState) {
  const struct {
    records::ConnStatus status;
    bool connecting;
    bool notReady;
    const char* theme;
    QRgb fill;
    bool arc;
    bool pressable;
  } cases[] = {
      {records::ConnStatus::on, false, false, "light", 0xFF3E8EF7, false, true},
      {records::ConnStatus::off, false, false, "light", 0xFFE3EEFF, false, true},
      {records::ConnStatus::off, false, false, "dark", 0xFF1F2733, false, true},
      {records::ConnStatus::ing, false, false, "light", 0xFFE3EEFF, true, true},
      {records::ConnStatus::off, true, false, "light", 0xFFE3EEFF, true, false},  // switching
      {records::ConnStatus::on, false, true, "dark", 0xFF3E8EF7, false, false},   // not ready
  };
  int toggles = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + " " + std::to_string(static_cast<int>(c.status)) +
                 (c.connecting ? " connecting" : "") + (c.notReady ? " not ready" : ""));
    ui_->theme()->setMode(c.theme);
    home_->setConnection({c.status, c.connecting, c.notReady}, 0, 0, 0);
    QTest::qWait(20);
    QQuickItem* button = shown(root(), "connectButton").value(0);
    ASSERT_TRUE(button);
    EXPECT_EQ(shown(button, "connectCircle").value(0)->property("color").value<QColor>().rgba(),
              c.fill);
    EXPECT_EQ(shown(button, "connectSpinner").size(), c.arc ? 1 : 0);
    click(button);
    QTest::qWait(20);
    toggles += c.pressable ? 1 : 0;
    EXPECT_EQ(host_.toggles, toggles);
    QTest::mouseMove(view_.get(), QPoint(2, 2));  // off the button: no hover tint in the next case
  }
}

TEST_F(LinesScreensUiTest, TrafficSamplesChangeTheRatesAloneNotTheLinesOrTheMap) {
  ui_->tabs()->switchTab(0);
  for (const int width : {1280, 690}) {
    SCOPED_TRACE(width);
    resizeTo(width, 800);
    const QList<QQuickItem*> tiles = shown(root(), "frequentLine");
    ASSERT_FALSE(tiles.isEmpty());
    QQuickItem* map = shown(root(), "regionMap").value(0);
    ASSERT_NE(map, nullptr);
    // The picture for the new size comes a pause after the resize: the samples come after it.
    QQuickItem* panel = map->parentItem();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->property("pictureSize") == panel->property("wantedSize"); }, 3000));
    const QString picture = map->property("source").toString();
    for (int second = 1; second <= 3; ++second) {
      home_->setConnection({records::ConnStatus::on, false, false}, 3'723'000 + second * 1000,
                           1'234 * second, 5'600'000 + second);
      QTest::qWait(30);
    }
    EXPECT_TRUE(texts(root()).contains(QStringLiteral("↑ 3.6 KB/s")))
        << texts(root()).join('|').toStdString();
    // The same tiles (not made anew) and the same map picture.
    EXPECT_EQ(shown(root(), "frequentLine"), tiles);
    EXPECT_EQ(shown(root(), "regionMap").value(0), map);
    EXPECT_EQ(map->property("source").toString(), picture);
  }
}

// A still pointer over the table: the row under it takes the hover fill, but not while the
// wheel moves rows past it; once the wheel rests, the row then under it does.
TEST_F(LinesScreensUiTest, RowsTakeTheirHoverFillOnlyWhileTheTableIsNotScrolling) {
  openLinesTab();
  QQuickItem* list = shown(root(), "linesPage").value(0);
  ASSERT_TRUE(list);
  const QPoint pointer = list->mapToScene({list->width() / 2, list->height() / 2}).toPoint();
  auto rowUnderPointer = [&]() -> QQuickItem* {
    for (QQuickItem* row : shown(list, "lineRow"))
      if (row->contains(row->mapFromScene(pointer))) return row;
    return nullptr;
  };
  const QColor rest = ui_->theme()->card();
  auto filled = [&](QQuickItem* row) {
    return row && row->property("shade").value<QColor>() != rest;
  };
  QTest::mouseMove(view_.get(), pointer);
  QQuickItem* hovered = rowUnderPointer();
  ASSERT_TRUE(hovered);
  ASSERT_FALSE(hovered->property("selected").toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return filled(hovered); }, 3000));

  QWheelEvent notch(pointer, view_->mapToGlobal(QPointF(pointer)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view_.get(), &notch);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("scrolling").toBool(); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !filled(hovered); }, 3000));
  EXPECT_FALSE(filled(rowUnderPointer()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->property("scrolling").toBool(); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return filled(rowUnderPointer()); }, 3000));
  QTest::mouseMove(view_.get(), QPoint(2, 2));
}

// The table's side edges run down every row drawn, in the divider colour over the row's own
// (the chosen row's tint and a hovered row's fill included), in both themes.
TEST_F(LinesScreensUiTest, TableEdgesRunDownTheRowsOverEachRowsColour) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ui_->theme()->setMode(theme);
    openLinesTab();
    QQuickItem* list = shown(root(), "linesPage").value(0);
    ASSERT_TRUE(list);
    QQuickItem* current = rowNamed(QString::fromStdString(host_.state.currentLine.value_or("")));
    ASSERT_TRUE(current);
    ASSERT_TRUE(current->property("selected").toBool());
    QQuickItem* hovered = rowNamed("Japan Osaka 02");
    ASSERT_TRUE(hovered);
    QTest::mouseMove(view_.get(),
                     hovered->mapToScene({hovered->width() / 2, hovered->height() / 2}).toPoint());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return hovered->property("shade").value<QColor>() != ui_->theme()->card(); }, 3000));
    QTest::qWait(300);  // the fill's fade
    const QImage image = view_->grabWindow();
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    const QColor divider = ui_->theme()->divider();
    int rows = 0;
    for (QQuickItem* row : shown(list, "lineRow")) {
      const QRectF box = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
      if (!view.contains(box)) continue;  // outside the view or cut by its edge
      SCOPED_TRACE(row->property("name").toString().toStdString());
      ++rows;
      const QColor shade = row->property("shade").value<QColor>();
      const double a = divider.alphaF();
      const QColor expected = QColor::fromRgbF(a * divider.redF() + (1 - a) * shade.redF(),
                                               a * divider.greenF() + (1 - a) * shade.greenF(),
                                               a * divider.blueF() + (1 - a) * shade.blueF());
      for (const int x : {qRound(box.left()), qRound(box.right()) - 1}) {
        for (const int y : {qRound(box.top()) + 1, qRound(box.center().y())}) {
          const QColor drawn = image.pixelColor(x, y);
          EXPECT_LE(std::abs(drawn.red() - expected.red()), 2) << x << "," << y;
          EXPECT_LE(std::abs(drawn.green() - expected.green()), 2) << x << "," << y;
          EXPECT_LE(std::abs(drawn.blue() - expected.blue()), 2) << x << "," << y;
        }
      }
    }
    EXPECT_GE(rows, 8);
    QTest::mouseMove(view_.get(), QPoint(2, 2));
  }
  ui_->theme()->setMode("light");
}

TEST_F(LinesScreensUiTest, HoveringTheConnectButtonTellsWhatAPressWouldDo) {
  const struct {
    state::ConnectState connect;
    const char* language;
    const char* tooltip;
  } cases[] = {{{records::ConnStatus::off, false, false}, "zh", "连接"},
               {{records::ConnStatus::on, false, false}, "en", "Disconnect"},
               {{records::ConnStatus::off, true, false}, "zh", "正在连接…"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tooltip);
    ui_->texts()->setLanguage(c.language);
    home_->setConnection(c.connect, 0, 0, 0);
    QTest::mouseMove(view_.get(), QPoint(2, 2));
    QTest::qWait(20);
    QQuickItem* button = shown(root(), "connectButton").value(0);
    ASSERT_TRUE(button);
    QTest::mouseMove(view_.get(),
                     button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
    // The tip is a pop-up over the window, not a part of the page.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return texts(view_->contentItem()).contains(QString::fromUtf8(c.tooltip)); }, 3000));
  }
  QTest::mouseMove(view_.get(), QPoint(2, 2));
  ui_->texts()->setLanguage("zh");
}

TEST_F(LinesScreensUiTest, WithoutLinesThePageOffersARefreshAndWithoutAPlanBuyingOne) {
  host_.state.lines.clear();
  host_.state.currentLine.reset();
  showState();
  ui_->tabs()->switchTab(1);
  const struct {
    bool noPlan;
    const char* hint;
  } cases[] = {
      {false, "刷新订阅后，线路会显示在这里"},
      {true, "购买套餐后，刷新订阅就能看到线路"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    lines_->setNoPlan(c.noPlan);
    QTest::qWait(20);
    const QStringList page = texts(root());
    EXPECT_TRUE(page.contains("还没有线路"));
    EXPECT_TRUE(page.contains(QString::fromUtf8(c.hint)));
    EXPECT_TRUE(page.contains("刷新订阅"));
    EXPECT_EQ(shown(root(), "buyPlanButton").size(), c.noPlan ? 1 : 0);
    EXPECT_TRUE(shown(root(), "lineRow").isEmpty());
    EXPECT_TRUE(shown(root(), "lineSearchBox").isEmpty());
  }
  shot("lines-empty-no-plan-zh-light");
  click(shown(root(), "buyPlanButton").value(0));
  EXPECT_EQ(ui_->tabs()->currentTab(), 2);  // Plans
}

TEST_F(LinesScreensUiTest, CompactHomeHeaderHasNoticesAndSupportOnlyWhenOffered) {
  resizeTo(690, 800);
  const struct {
    bool support;
    int buttons;
  } cases[] = {{false, 1}, {true, 2}};
  for (const auto& c : cases) {
    ui_->session()->setProperty("canContactSupport", c.support);
    QTest::qWait(20);
    EXPECT_EQ(shown(root(), "homeHeaderButton").size(), c.buttons) << c.support;
  }
  click(shown(root(), "homeHeaderButton").last());  // the notices
  EXPECT_EQ(ui_->tabs()->currentTab(), 4);
  resizeTo(1280, 800);
  ui_->tabs()->switchTab(0);
  QTest::qWait(20);
  EXPECT_TRUE(shown(root(), "homeHeaderButton").isEmpty());  // the wide page has the side bar
}

TEST_F(LinesScreensUiTest, PlanWarningBannerShowsRenewsAndCloses) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
  int renewTaps = 0;
  account::PlanWarningBannerModel banner({{}, [&] { ++renewTaps; }, [&] { return now; }});
  panel::UserSubscription plan;
  plan.planId = 2;
  plan.expiredAt = now.addSecs(20 * 3600);
  plan.transferEnable = 100;
  plan.d = 96;
  banner.setAccount(plan, "u1");
  home_->setPlanWarnings(&banner);
  ui_->tabs()->switchTab(0);
  const struct {
    const char* language;
    const char* theme;
    const char* title;
  } cases[] = {{"zh", "light", "套餐将在 20 小时内到期"},
               {"en", "dark", "Your plan expires within 20 h"}};
  for (const auto& c : cases) {
    ui_->texts()->setLanguage(c.language);
    ui_->theme()->setMode(c.theme);
    banner.refresh();
    for (const int width : {1280, 690}) {
      resizeTo(width, 800);
      shot(QString("home-plan-warning-%1-%2-%3").arg(width).arg(c.language, c.theme));
      EXPECT_TRUE(texts(root()).contains(QString::fromUtf8(c.title))) << width;
    }
  }
  QQuickItem* shownBanner = shown(root(), "planWarningBanner").value(0);
  ASSERT_NE(shownBanner, nullptr);
  EXPECT_GT(shownBanner->height(), 0);
  // The close button (the banner's last pressable) hides both warnings for the run.
  QQuickItem* closeButton = nullptr;
  const std::function<void(QQuickItem*)> findClose = [&](QQuickItem* item) {
    if (item->width() == 28 && item->height() == 28 && item->property("action").isValid())
      closeButton = item;
    for (QQuickItem* child : item->childItems())
      findClose(child);
  };
  findClose(shownBanner);
  ASSERT_NE(closeButton, nullptr);
  click(closeButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "planWarningBanner").isEmpty(); }, 2000));
  EXPECT_TRUE(banner.warnings().isEmpty());
  home_->setPlanWarnings(nullptr);
  EXPECT_EQ(renewTaps, 0);
}

TEST_F(LinesScreensUiTest, SubscriptionErrorStripLeadsThePageAndItsRetryRefreshes) {
  ui_->tabs()->switchTab(0);
  EXPECT_TRUE(shown(root(), "subscriptionErrorStrip").isEmpty());
  SubscriptionErrorStrip& strip = *home_->subscriptionError();
  strip.setErrors(QStringLiteral("订阅地址无效"), false, std::nullopt);
  const struct {
    const char* language;
    const char* theme;
  } cases[] = {{"zh", "light"}, {"en", "dark"}};
  for (const auto& c : cases) {
    ui_->texts()->setLanguage(c.language);
    ui_->theme()->setMode(c.theme);
    for (const int width : {1280, 690}) {
      resizeTo(width, 800);
      shot(QString("home-subscription-error-%1-%2-%3").arg(width).arg(c.language, c.theme));
      QQuickItem* shownStrip = shown(root(), "subscriptionErrorStrip").value(0);
      ASSERT_NE(shownStrip, nullptr) << width;
      EXPECT_TRUE(texts(shownStrip).contains(QStringLiteral("订阅地址无效"))) << width;
      // Above the plan warnings and the connect card.
      QQuickItem* card = shown(root(), "connectCard").value(0);
      ASSERT_NE(card, nullptr);
      EXPECT_LT(shownStrip->mapToScene({0, shownStrip->height()}).y(), card->mapToScene({0, 0}).y())
          << width;
    }
  }
  ui_->texts()->setLanguage("zh");
  ui_->theme()->setMode("light");

  QQuickItem* retry = shown(root(), "subscriptionErrorRetry").value(0);
  ASSERT_NE(retry, nullptr);
  click(retry);
  EXPECT_TRUE(QTest::qWaitFor([&] { return host_.refreshes == 1; }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !strip.busy(); }, 2000));
  EXPECT_EQ(host_.toasts.back(), QStringLiteral("订阅已更新"));
  // The import's error cleared: the strip goes and takes no space.
  strip.setErrors(std::nullopt, false, std::nullopt);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return shown(root(), "subscriptionErrorStrip").isEmpty(); }, 2000));
}

TEST_F(LinesScreensUiTest, NoticesAreaShowsTheAnnouncementAndNewestNoticeBelowTheConnectCard) {
  ui_->tabs()->switchTab(0);
  HomeNoticesArea& area = *home_->notices();
  QTest::qWait(20);
  EXPECT_TRUE(shown(root(), "homeNoticesArea").isEmpty());  // nothing to show: no space taken
  const QString announcement = QStringLiteral("今晚 23:00 至 23:30 系统维护，期间可能短暂断线");
  const QString title = QStringLiteral("五一套餐八折，续费即享");
  area.setAnnouncement(announcement);
  area.setLatestNotice(false, false, title);
  const struct {
    const char* language;
    const char* theme;
    const char* badge;
  } cases[] = {{"zh", "light", "公告"}, {"en", "dark", "Notices"}};
  for (const auto& c : cases) {
    ui_->texts()->setLanguage(c.language);
    ui_->theme()->setMode(c.theme);
    for (const int width : {1280, 690}) {
      resizeTo(width, 800);
      shot(QString("home-notices-%1-%2-%3").arg(width).arg(c.language, c.theme));
      QQuickItem* bar = shown(root(), "announcementBar").value(0);
      QQuickItem* strip = shown(root(), "latestNoticeStrip").value(0);
      ASSERT_NE(bar, nullptr) << width;
      ASSERT_NE(strip, nullptr) << width;
      EXPECT_TRUE(texts(bar).contains(announcement)) << width;
      EXPECT_TRUE(texts(strip).contains(title)) << width;
      EXPECT_TRUE(texts(strip).contains(QString::fromUtf8(c.badge))) << width;
      // Under the connect card, the bar above the strip.
      QQuickItem* card = shown(root(), "connectCard").value(0);
      ASSERT_NE(card, nullptr);
      EXPECT_GE(bar->mapToScene({0, 0}).y(), card->mapToScene({0, card->height()}).y()) << width;
      EXPECT_LE(bar->mapToScene({0, bar->height()}).y(), strip->mapToScene({0, 0}).y()) << width;
    }
  }
  ui_->texts()->setLanguage("zh");
  ui_->theme()->setMode("light");
  resizeTo(1280, 800);

  // The close hides the bar; the strip stays.
  QQuickItem* close = shown(root(), "announcementClose").value(0);
  ASSERT_NE(close, nullptr);
  click(close);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "announcementBar").isEmpty(); }, 2000));
  EXPECT_FALSE(shown(root(), "latestNoticeStrip").isEmpty());

  // A tap on the strip opens the Notices tab (wide layout).
  QQuickItem* strip = shown(root(), "latestNoticeStrip").value(0);
  ASSERT_NE(strip, nullptr);
  click(strip);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_->tabs()->currentTab() == 4; }, 2000));

  // While the newest notice reloads the strip takes no space.
  ui_->tabs()->switchTab(0);
  area.setLatestNotice(true, false, title);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "homeNoticesArea").isEmpty(); }, 2000));
}

TEST_F(LinesScreensUiTest, PlanSummaryCardsSideBySideOrStackedAndTheirButtonsAct) {
  std::optional<panel::UserSubscription> subscription = panel::UserSubscription{};
  subscription->planId = 2;
  subscription->transferEnable = 100LL << 30;
  subscription->d = 40LL << 30;
  // Noon, ten days on: "10" days whatever the time of the run.
  subscription->expiredAt = QDateTime(QDate::currentDate().addDays(10), QTime(12, 0));
  panel::Plan plan;
  plan.id = 2;
  plan.prices = {{panel::PlanPeriod::monthPrice, 1500}, {panel::PlanPeriod::resetPrice, 500}};
  std::vector<std::pair<std::int64_t, QString>> opened;
  int plansTab = 0;
  purchase::SummaryCardsModel cards({[&] { return subscription; }, [&] { return plan; },
                                     [&](std::int64_t id, std::optional<QString> period) {
                                       opened.emplace_back(id, period.value_or("-"));
                                     },
                                     [&] { ++plansTab; }});
  home_->setSummaryCards(&cards);
  ui_->texts()->setLanguage("en");
  ui_->tabs()->switchTab(0);
  const auto cardItems = [&] {
    QQuickItem* grid = shown(root(), "planSummaryCards").value(0);
    return grid ? grid->childItems() : QList<QQuickItem*>();
  };
  const auto button = [&](const QString& label) -> QQuickItem* {
    std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
      if (!item->isVisible()) return nullptr;
      if (item->property("label").toString() == label && item->property("tappable").toBool())
        return item;
      for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = find(child)) return found;
      return nullptr;
    };
    return find(root());
  };
  for (const int width : {1280, 690}) {
    resizeTo(width, 1500);
    shot(QString("home-plan-summary-%1").arg(width));
    QList<QQuickItem*> items;
    for (QQuickItem* item : cardItems())
      if (item->inherits("QQuickRectangle")) items << item;
    ASSERT_EQ(items.size(), 2) << width;
    // Wide: one row of equal cards 14 apart; narrow: one above the other, 12 apart.
    if (width == 1280) {
      EXPECT_EQ(items[0]->y(), items[1]->y());
      EXPECT_EQ(items[0]->width(), items[1]->width());
      EXPECT_EQ(items[1]->x() - items[0]->x() - items[0]->width(), 14);
    } else {
      EXPECT_EQ(items[0]->x(), items[1]->x());
      EXPECT_EQ(items[1]->y() - items[0]->y() - items[0]->height(), 12);
    }
  }
  const QStringList shownTexts = texts(root());
  for (const char* text : {"Traffic left this month", "60.0", "Plan validity", "10", "days"})
    EXPECT_TRUE(shownTexts.contains(text)) << text;
  ASSERT_NE(button("Reset traffic"), nullptr);
  click(button("Reset traffic"));
  click(button("Renew"));
  EXPECT_EQ(opened, (std::vector<std::pair<std::int64_t, QString>>{{2, "reset_price"}, {2, "-"}}));

  // Without a plan: dimmed dashes, no reset, and "Buy a plan" opens the Plans tab.
  subscription.reset();
  cards.refresh();
  QTest::qWait(50);
  EXPECT_EQ(button("Reset traffic"), nullptr);
  ASSERT_NE(button("Buy a plan"), nullptr);
  click(button("Buy a plan"));
  EXPECT_EQ(plansTab, 1);
  shot("home-plan-summary-no-plan");
  home_->setSummaryCards(nullptr);
}

TEST_F(LinesScreensUiTest, MapLabelSitsRightOfTheMarkerUnlessThatIsPast72Percent) {
  const QSize wide(600, 236);
  const MapColours colours = mapColours(true);
  const struct {
    const char* code;
    bool right;
  } cases[] = {{"HK", true}, {"JP", false}};  // Japan ends up at the right edge of the view
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const QImage map =
        renderRegionMap(MapGeometry::shared(), wide, c.code, 84, colours, {}, "标签 Label");
    const QRectF view = mapViewport(QSizeF(wide), coordinatesOf(c.code), 84);
    const QPointF at = (*coordinatesOf(c.code) - view.topLeft()) * (wide.width() / view.width());
    EXPECT_EQ(at.x() > 0.72 * wide.width(), !c.right);
    int rightOfIt = 0;
    int leftOfIt = 0;
    const int y = static_cast<int>(at.y()) - 10;  // inside the chip, above its text
    for (int x = 0; x < wide.width(); ++x)
      if (map.pixelColor(x, y) == colours.chip) (x > at.x() ? rightOfIt : leftOfIt)++;
    EXPECT_GT(c.right ? rightOfIt : leftOfIt, 30);
    EXPECT_EQ(c.right ? leftOfIt : rightOfIt, 0);
  }
  // The pages' pictures carry the region's name in the interface language.
  RegionMapProvider provider;
  QSize size;
  const QImage named = provider.requestImage("HK/600x236/84/dark/0,0,0,0/en", &size, {});
  const QImage bare = renderRegionMap(MapGeometry::shared(), wide, "HK", 84, colours);
  EXPECT_EQ(size, wide);
  EXPECT_EQ(named,
            renderRegionMap(MapGeometry::shared(), wide, "HK", 84, colours, {}, "Hong Kong"));
  EXPECT_NE(named, bare);
}

}  // namespace
}  // namespace nerovik::lines
