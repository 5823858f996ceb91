// The notices page in the shell under Xvfb: wide and narrow, light and dark, with a hostile
// notice body; the unread dot goes when the wide tab shows the newest notice or a narrow row
// opens it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "app/panel/cached_panel_list.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/account/notices_page_model.h"
#include "app/storage/blob_store.h"
#include "app/storage/json_list_cache.h"
#include "app/storage/preferences_store.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"

namespace nerovik::account {
namespace {

// Builds the fixed pair behind the fixture's list, newest first. The tests lean on its order and
// ids: the first row is id 9, the last is id 4, and two rows mean that the whole list is drawn.
// One body is Markdown with a loopback picture, the other is raw HTML with a script, so both kinds
// of text go through the page.
std::vector<panel::Notice> sampleNotices() {
  panel::Notice newest;
  newest.id = 9;
  newest.title = QStringLiteral("Maintenance on Friday · 周五维护");
  newest.content = QStringLiteral(
      "## Window\n- **02:00-04:00** UTC\n- Lines in *Tokyo* restart\n\n"
      "![status](http://127.0.0.1:47890/status) [details](https://status.example/x)");
  // "Popup" is a marker and "Ops" an ordinary tag; the pop-up test expects just "Ops" to remain.
  newest.tags = {"Popup", "Ops"};
  newest.createdAt = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  // No tags or creation time are set here, so the page also has to draw an undated notice.
  panel::Notice older;
  older.id = 4;
  older.title = QStringLiteral("New lines in Osaka");
  older.content = QStringLiteral("<p>Two new lines.</p><script>x()</script>");
  return {newest, older};
}

// The UiApp is shared by the whole suite, while storage, lists, model, engine and view are built
// anew for each test. State kept in the UiApp (language, theme, tab) therefore carries over unless
// SetUp or TearDown puts it back.
class NoticesPageUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(ui::testGuiApp(), nullptr) << "Xvfb is missing (package xvfb)";
    // Created once the GUI application exists, because the font set below applies to that
    // application.
    ui_ = new ui::UiApp(nullptr);
    QFont font;
    font.setFamilies(ui_->theme()->fontFamilies());
    QGuiApplication::setFont(font);
  }
  static void TearDownTestSuite() { delete ui_; }

  void SetUp() override {
    // An earlier test may have ended in Chinese or in the dark theme, so both are set back before
    // the page loads.
    ui_->texts()->setLanguage("en");
    ui_->theme()->setMode("light");
    // The first poll starts the refresh and later ones just look at it. Waiting here means that
    // the page binds to a list that is already filled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishedRefresh(); }, 5000));
    engine_ = std::make_unique<QQmlEngine>();
    ui::registerUiModule(*engine_);
    // The name must be in the context before setSource evaluates the QML, or the first bindings
    // would not find it.
    engine_->rootContext()->setContextProperty("noticesScreen", &model_);
    view_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
    view_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    // Makes the root item follow the window size, which resizeTo waits for.
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setSource(QUrl(ui::kMainQml));
    ASSERT_EQ(view_->status(), QQuickView::Ready)
        << view_->errors().value(0).toString().toStdString();
    view_->resize(1280, 800);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get(), 10000));
    ui_->session()->setAuthStatus(2);
  }
  // The view goes before the engine it runs on, and both go while model_, which the QML refers to,
  // is still alive. The tab belongs to the shared UiApp, so it is moved off the notices page (tab
  // 4) for the next test.
  void TearDown() override {
    view_.reset();
    engine_.reset();
    ui_->tabs()->switchTab(0);
  }

  // Used as a polling predicate, so it is called many times; started_ keeps it to a single
  // refresh. A list that is shown while loading still runs does not count as finished.
  bool finishedRefresh() {
    if (!started_) {
      started_ = true;
      list_.refresh();
    }
    return list_.shown().has_value() && !list_.loading();
  }
  QQuickItem* root() const { return view_->rootObject(); }
  // Collects matches depth first, parent before children, so first() and last() follow the order
  // of childItems(). An invisible item ends the walk for its whole subtree, so an empty result
  // means that nothing by that name can be seen, not that it does not exist.
  static QList<QQuickItem*> shown(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> found;
    if (!item->isVisible()) return found;
    if (item->objectName() == name) found << item;
    for (QQuickItem* child : item->childItems())
      found << shown(child, name);
    return found;
  }
  // Gathers the strings of visible text items in the same walk order. Callers compare whole
  // strings, so a label has to match in full.
  static QStringList texts(QQuickItem* item) {
    QStringList all;
    if (!item->isVisible()) return all;
    const QVariant text = item->property("text");
    // Other item types can have a "text" property as well; the type check limits the result to
    // drawn text.
    if (text.isValid() && item->inherits("QQuickText")) all << text.toString();
    for (QQuickItem* child : item->childItems())
      all << texts(child);
    return all;
  }
  // Waits for the root item to take the new width, then a little longer so that the layout
  // following from it can settle before anything is clicked or grabbed. The height stays at 800.
  void resizeTo(int width) const {
    view_->resize(width, 800);
    EXPECT_TRUE(QTest::qWaitFor([&] { return root()->width() == width; }, 3000));
    QTest::qWait(150);
  }
  // Saving reports failure as false, so a screenshot folder that cannot be written to fails the
  // test.
  void shot(const QString& name) const {
    EXPECT_TRUE(
        view_->grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + ".png"));
  }
  // Sends a real mouse press and release to the window at the item's centre, so the item must be
  // laid out and uncovered. A direct call of its handler would not show that.
  void click(QQuickItem* item) const {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  static inline ui::UiApp* ui_ = nullptr;
  // Declaration order matters from here on: each member takes references to ones above it. The
  // directory comes first so that it is removed last, and the engine and view come last so that
  // they are destroyed before the model.
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  storage::BlobStore blobs_{home_.path(), preferences_};
  storage::JsonListCache<panel::Notice> cache_{
      "notices", [](const panel::Notice& n) { return records::Json(n.toJson()); },
      [](const records::Json& j) { return panel::Notice::fromJson(j); }, blobs_};
  // The id "u-a" is used again by the failed-refresh test, which expects to find the list that
  // this one saved in cache_.
  panel::CachedPanelList<panel::Notice> list_{
      []() -> QCoro::Task<std::vector<panel::Notice>> { co_return sampleNotices(); },
      [] { return std::optional<std::string>("u-a"); }, cache_};
  NoticeSeenState seen_{preferences_.instance()};
  NoticesPage page_{list_, seen_, [] { return QDateTime::currentDateTime(); }};
  NoticesPageModel model_{list_, page_};
  bool started_ = false;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(NoticesPageUiTest, PicturesAndTheUnreadDotInBothLayouts) {
  // Narrow first: the dot shows until the newest notice is opened.
  resizeTo(690);
  ui_->tabs()->switchTab(4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(root(), "noticeRow").size() == 2; }, 3000));
  // Showing the narrow page is not enough to clear the dot; this is checked before any row is
  // clicked.
  EXPECT_EQ(shown(root(), "noticeUnreadDot").size(), 1);
  shot("notices-690-en-light");
  // Rows follow the list order, so the first one is id 9, the newest notice.
  click(shown(root(), "noticeRow").first());
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "noticeUnreadDot").isEmpty(); }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(root(), "noticeBody").isEmpty(); }, 2000));
  ui_->theme()->setMode("dark");
  QTest::qWait(150);
  shot("notices-690-en-dark-opened");
  // The body went through the sanitizer: no local picture source reached the renderer.
  const QString body = shown(root(), "noticeBody").first()->property("text").toString();
  EXPECT_FALSE(body.contains(QStringLiteral("127.0.0.1"))) << body.toStdString();
  // Together with the check above, this wants the picture kept but rewritten: the provider's
  // prefix is present while the plain loopback address is not.
  EXPECT_TRUE(body.contains(QStringLiteral("image://nvpicture/"))) << body.toStdString();
  // The sample has this span as Markdown bold, so finding the tag shows that Markdown was
  // converted and not printed as typed.
  EXPECT_TRUE(body.contains(QStringLiteral("<b>02:00-04:00</b>")));
  // A row's dialog has no "All notices"; "Got it" closes it.
  ASSERT_EQ(shown(root(), "noticeDialog").size(), 1);
  EXPECT_TRUE(shown(root(), "noticeDialogAll").isEmpty());
  click(shown(root(), "noticeDialogGotIt").first());
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "noticeDialog").isEmpty(); }, 2000));
}

TEST_F(NoticesPageUiTest, ThePopupOffersAllNoticesInBothLayouts) {
  const struct {
    int width;
    const char* theme;
  } looks[] = {{690, "light"}, {1280, "dark"}};
  for (const auto& [width, theme] : looks) {
    ui_->theme()->setMode(theme);
    resizeTo(width);
    // The second round would otherwise start on tab 4, where the first one ended, and the tab
    // check at the end would prove nothing.
    ui_->tabs()->switchTab(0);
    model_.showPopup(sampleNotices().front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(root(), "noticeDialog").size() == 1; }, 2000));
    QTest::qWait(150);
    shot(QStringLiteral("notice-popup-%1-en-%2").arg(width).arg(theme));
    // The pop-up markers are no tags; the other tag shows.
    const QString tags = shown(root(), "noticeDialog")
                             .first()
                             ->property("shown")
                             .toMap()["tags"]
                             .toStringList()
                             .join(',');
    // The sample carries "Popup" and "Ops"; comparing the joined string checks both what is left
    // and that nothing else is.
    EXPECT_EQ(tags, QStringLiteral("Ops"));
    ASSERT_EQ(shown(root(), "noticeDialogAll").size(), 1);
    click(shown(root(), "noticeDialogAll").first());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "noticeDialog").isEmpty(); }, 2000));
    // The button has to do two things: close the dialog and lead from tab 0 to the notices tab.
    EXPECT_EQ(ui_->tabs()->currentTab(), 4) << width;
  }
}

TEST_F(NoticesPageUiTest, TheWideTabMarksTheNewestSeen) {
  ui_->texts()->setLanguage("zh");
  resizeTo(1280);
  // Each test has its own empty preferences directory, so no notice counts as seen at the start.
  EXPECT_TRUE(model_.unseen());
  ui_->tabs()->switchTab(4);
  // No row is clicked before this point: in the wide layout, switching to the tab is enough.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !model_.unseen(); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(root(), "noticeUnreadDot").isEmpty(); }, 2000));
  shot("notices-1280-zh-light");
  ui_->theme()->setMode("dark");
  // The last row is the older notice, so the selection has to move from the newest one to id 4.
  click(shown(root(), "noticeRow").last());
  QTest::qWait(150);
  EXPECT_EQ(model_.selected()["id"].toLongLong(), 4);
  shot("notices-1280-zh-dark");
}

// No notice to show (none published yet): the page shows its empty state in both layouts, and
// its bindings meet no missing member of the empty selection.
TEST_F(NoticesPageUiTest, AnEmptyListShowsWithoutBindingWarnings) {
  // Shares cache_ with the fixture's list but names another user, because SetUp has already
  // refreshed the list of "u-a".
  panel::CachedPanelList<panel::Notice> emptyList{
      []() -> QCoro::Task<std::vector<panel::Notice>> { co_return std::vector<panel::Notice>(); },
      [] { return std::optional<std::string>("u-b"); }, cache_};
  NoticesPage emptyPage{emptyList, seen_, [] { return QDateTime::currentDateTime(); }};
  NoticesPageModel emptyModel{emptyList, emptyPage};
  emptyList.refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !emptyList.loading(); }, 3000));
  // Capturing starts before the context property is swapped, so warnings raised while the bindings
  // move over to the empty model are caught too.
  panel::testing::DebugOutput output;
  engine_->rootContext()->setContextProperty("noticesScreen", &emptyModel);
  ui_->tabs()->switchTab(4);
  for (const int width : {1280, 690}) {
    resizeTo(width);
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(root()).contains("No notices"); }, 3000))
        << width;
  }
  // Output about other sources is ignored; only lines naming this page count.
  const QStringList warnings = output.lines.filter(QStringLiteral("NoticesPage.qml"));
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
  // emptyModel is a local and dies before TearDown drops the view, so the page is pointed back at
  // the fixture's model first.
  engine_->rootContext()->setContextProperty("noticesScreen", &model_);
}

// The next start, with the panel failing: the list saved by the first one shows under the
// saved-data banner with the panel's reason, and a retry that succeeds takes the banner away.
TEST_F(NoticesPageUiTest, AFailedRefreshShowsTheSavedNoticesUnderTheBanner) {
  // Captured by reference, so clearing it later changes what the next load does. It is declared
  // before the list so that it outlives the loader holding the reference.
  bool panelDown = true;
  panel::CachedPanelList<panel::Notice> nextList{
      [&panelDown]() -> QCoro::Task<std::vector<panel::Notice>> {
        if (panelDown) throw std::runtime_error("HTTP 500");
        co_return sampleNotices();
      },
      [] { return std::optional<std::string>("u-a"); }, cache_};
  NoticesPage nextPage{nextList, seen_, [] { return QDateTime::currentDateTime(); }};
  NoticesPageModel nextModel{nextList, nextPage};
  engine_->rootContext()->setContextProperty("noticesScreen", &nextModel);
  nextList.refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !nextList.loading(); }, 3000));
  ASSERT_TRUE(nextModel.showingSaved());
  // The second half is the text of the exception thrown by the loader, which must reach the user
  // unchanged.
  const QString banner = QStringLiteral("Showing saved data. HTTP 500");
  ui_->tabs()->switchTab(4);
  for (const int width : {690, 1280}) {
    resizeTo(width);
    // This list's own loader has delivered nothing so far, so the two rows can only come from the
    // saved copy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(root(), "noticeRow").size() == 2; }, 3000));
    EXPECT_TRUE(texts(root()).contains(banner)) << width;
    for (const char* theme : {"light", "dark"}) {
      ui_->theme()->setMode(theme);
      QTest::qWait(150);
      shot(QStringLiteral("notices-saved-%1-en-%2").arg(width).arg(theme));
    }
  }
  panelDown = false;
  // Runs the loader again, this time with panelDown cleared, so it returns the sample list.
  nextModel.retry();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !texts(root()).contains(banner); }, 3000));
  EXPECT_EQ(shown(root(), "noticeRow").size(), 2);
  engine_->rootContext()->setContextProperty("noticesScreen", &model_);
}

}  // namespace
}  // namespace nerovik::account
