// The support chat panel under a real X server, wide and narrow, over controllers in the states
// a user meets: no controller, a conversation with day separators and groups, a failed message,
// an agent typing, an unstable connection; the launcher's badge; and a long conversation of
// which only the visible rows are built.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>

#include "app/runtime/manual_clock.h"
#include "app/screens/support/chat_test_support.h"
#include "app/screens/support/support_chat_page_model.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"
#include "platform/picturesource/fake_picture_source.h"
#include "support/netns.h"
#include "support/nginx_server.h"

namespace nerovik::support {
namespace {

using testing::ChatHome;
using testing::chatSetup;
using testing::FakeChat;

// Gathers texts from the visual tree in drawing order of the children. A hidden item ends the walk
// for its whole subtree, so texts of views that are loaded but not shown do not count.
QStringList shownTexts(QQuickItem* item) {
  QStringList all;
  if (!item->isVisible()) return all;
  if (item->inherits("QQuickText")) all << item->property("text").toString();
  // The text property of a rich TextEdit holds markup; getText over the full length gives the
  // characters the user sees.
  if (item->inherits("QQuickTextEdit")) {
    QString plain;
    QMetaObject::invokeMethod(item, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                              Q_ARG(int, item->property("length").toInt()));
    all << plain;
  }
  for (QQuickItem* child : item->childItems())
    all << shownTexts(child);
  return all;
}

// Hidden items are collected too, so callers check visibility themselves. It follows childItems,
// the visual tree, which reaches list rows that a search by QObject parent can miss.
void collectByName(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
  if (item->objectName() == name) found << item;
  for (QQuickItem* child : item->childItems())
    collectByName(child, name, found);
}

// Whether the list's row at `index` lies wholly inside the list's window.
bool rowInView(QQuickItem* list, int index) {
  QQuickItem* row = nullptr;
  // The list returns null for a row it has not built, which counts as out of view.
  QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
  if (row == nullptr || row->height() <= 0) return false;
  const QRectF inList = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
  // Half a pixel of tolerance absorbs fractional layout: in a list 400 high, a row from -0.3 to 80
  // passes and one from 320 to 401 does not.
  return inList.top() >= -0.5 && inList.bottom() <= list->height() + 0.5;
}

// Makes messages with ids from 1, spaced evenly in time. Each third one has type 0, the user's
// own: a count of 4 gives ids 1, 2 and 4 the type asked for and id 3 type 0.
nlohmann::json conversation(int count, int type, std::int64_t start, int stepSeconds) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"id", i + 1},
                    {"content", "Message " + std::to_string(i + 1)},
                    {"message_type", i % 3 == 2 ? 0 : type},
                    {"created_at", start + std::int64_t(i) * stepSeconds},
                    {"sender", {{"name", "Mia"}}}});
  return list;
}

// Gives each test a window, a scripted chat service, storage and a clock that stands still. A test
// fills the cache, makes a controller and a page model over it, and then loads the QML page with
// show.
class SupportChatPanelUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
    // The theme's own font families are used, so that text is measured and drawn with the fonts
    // the theme names.
    QFont font;
    font.setFamilies(ui::UiTheme().fontFamilies());
    QGuiApplication::setFont(font);
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running; TearDown still runs.
    ASSERT_TRUE(chat.Ready());
    ui_.theme()->setMode("light");
    // Has to come before the first setSource, since the page's imports are resolved while it
    // loads.
    ui::registerUiModule(*view_.engine());
    view_.setFlags(Qt::Window | Qt::FramelessWindowHint);
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.setColor(ui_.theme()->background());
  }
  void TearDown() override {
    // A running spinner keeps the event loop busy: without the page, the loop can settle.
    view_.setSource(QUrl());
    // The list keeps the controllers alive beyond the test body, where the local page model is
    // already gone. They are disposed of before the loop settles, so they start no new work while
    // it does.
    for (const auto& controller : opened)
      controller->dispose();
    runtime::settleEventLoop();
  }

  // The storage is filled before create, because a controller reads its stored state as it is
  // made. Without a contact no session is written, and the conversation starts from the cache
  // alone.
  std::shared_ptr<SupportChatController> openWithCache(const nlohmann::json& cache,
                                                       const char* contact = nullptr) {
    home.blobs.write(home.key({}, "cache"), cache.dump());
    if (contact != nullptr) home.credentials.write(std::string(contact), home.key({}, "session"));
    auto controller = SupportChatController::create(chatSetup(chat.BaseUrl()), home.storageFor({}));
    opened.push_back(controller);
    return controller;
  }
  void show(const char* file, QObject* model, int width, int height) {
    // Initial properties are set before the source, so the page's bindings find the model the
    // first time they are evaluated.
    view_.setInitialProperties({{"model", QVariant::fromValue(model)}});
    view_.setSource(QUrl(QStringLiteral("qrc:/Nerovik/Ui/qml/") + file));
    ASSERT_EQ(view_.status(), QQuickView::Ready)
        << view_.errors().value(0).toString().toStdString();
    view_.resize(width, height);
    view_.show();
    // Clicks and window grabs need a window that is really on the display; the short wait
    // afterwards lets the rows settle their sizes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, 10000));
    QTest::qWait(200);
  }
  // Changes the view it photographs: afterwards the page stays in its narrow form at 390 by 780. A
  // test that goes on after this call must work with that size and measure positions again.
  void screenshots(const QString& name) {
    for (const auto& [suffix, width, height] : {std::tuple{QStringLiteral("wide"), 380, 600},
                                                std::tuple{QStringLiteral("narrow"), 390, 780}}) {
      view_.rootObject()->setProperty("narrow", suffix == QLatin1String("narrow"));
      view_.resize(width, height);
      QTest::qWait(150);
      EXPECT_TRUE(view_.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/") + name + "_" +
                                          suffix + ".png"));
    }
  }
  QStringList texts() { return shownTexts(view_.rootObject()); }

  // A fixed time in the middle of the afternoon keeps "Today" and "Yesterday" independent of the
  // day of the run, and keeps messages from a few minutes or an hour ago on the same day.
  runtime::ManualClock clock{QDateTime(QDate(2026, 12, 18), QTime(15, 0))};
  ui::UiApp ui_{nullptr};
  QQuickView view_;
  ChatHome home;
  FakeChat chat;
  std::vector<std::shared_ptr<SupportChatController>> opened;
};

TEST_F(SupportChatPanelUiTest, NoController) {
  // The model is made without a controller, so its state is "noController" while its texts are
  // still complete.
  SupportChatPageModel model(nullptr, true);
  show("SupportChatPanel.qml", &model, 380, 600);
  EXPECT_TRUE(texts().contains("The support window did not open"));
  EXPECT_TRUE(texts().contains("Send a message; support replies as soon as they can"));
  screenshots("support_no_controller");
}

// A controller reads its stored state as it is made, so the loading view is drawn here over the
// page model's texts with the state a controller still reading would give.
TEST_F(SupportChatPanelUiTest, LoadingView) {
  SupportChatPageModel english(nullptr, true);
  // Takes the place of the page model, so it carries the properties the page binds to under the
  // same names. A property added to the model and used by the page has to be added here as well.
  QQmlPropertyMap loading;
  loading.insert(QStringLiteral("state"), QStringLiteral("loading"));
  loading.insert(QStringLiteral("texts"), english.texts());
  loading.insert(QStringLiteral("rows"), QVariantList());
  for (const char* flag :
       {"unstable", "agentTyping", "agentsOnline", "hasPendingImage", "picking", "systemPicker"})
    loading.insert(QString::fromLatin1(flag), false);
  loading.insert(QStringLiteral("agentAvatarCount"), 0);
  loading.insert(QStringLiteral("agentAvatars"), QStringList());
  loading.insert(QStringLiteral("agentsTitle"), QStringLiteral("Live support"));
  loading.insert(QStringLiteral("pendingImageSource"), QString());
  show("SupportChatPanel.qml", &loading, 380, 600);
  auto* body = view_.rootObject()->findChild<QQuickItem*>(QStringLiteral("chatBody"));
  ASSERT_TRUE(body);
  // Neither the conversation nor the error view may show, which tells loading apart from both
  // other states.
  EXPECT_FALSE(body->isVisible());
  EXPECT_FALSE(texts().contains("The support window did not open"));
  screenshots("support_loading");
}

TEST_F(SupportChatPanelUiTest, ConversationWithDaysGroupsTypingAndAFailedMessage) {
  // The four cached messages fall at 15:00:00, 15:02:50, 15:05:40 and 15:08:30 of the day before.
  // The one sent below falls on the current day, so both day separators must appear.
  const std::int64_t yesterday = clock.now().addDays(-1).toSecsSinceEpoch();
  auto controller = openWithCache(conversation(4, 1, yesterday, 170));
  // No contact is stored, so the first send has to ask for the configuration; the error there is
  // enough to make the message fail.
  chat.Script("/api/v1/widget/config", R"([{"status": 500}])", "POST");
  SupportChatPageModel model(controller, true);
  controller->sendText(QStringLiteral("Payment failed, order 2026121800042"));
  ASSERT_TRUE(testing::runUntil(
      [&] { return controller->messages().back().state == SupportSendState::failed; }));
  // The event is handed straight to the controller, so the test needs no live event connection.
  controller->handleCableEvent(QStringLiteral("conversation.typing_on"), nlohmann::json::object());
  show("SupportChatPanel.qml", &model, 380, 600);
  const QStringList shown = texts();
  EXPECT_TRUE(shown.contains("Live support"));
  EXPECT_TRUE(shown.contains("Yesterday"));
  EXPECT_TRUE(shown.contains("Today"));
  EXPECT_TRUE(shown.contains("Not sent"));
  EXPECT_TRUE(shown.contains("Agent is typing…"));
  EXPECT_TRUE(shown.contains("Payment failed, order 2026121800042"));
  auto* list = view_.rootObject()->findChild<QQuickItem*>(QStringLiteral("chatList"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(rowInView(list, 0));  // the failed message, newest, in view
  screenshots("support_conversation");
}

// Agents' text is rendered as rich text, so whatever HTML or markdown it carries must come out
// inert: no script, no handler, no javascript: link and no picture fetched from loopback.
TEST_F(SupportChatPanelUiTest, HostileAgentTextIsShownInert) {
  // In the first case the HTML must appear as plain characters, so part of the tag itself is
  // expected. The other two start with markdown, which is rendered, so their words appear without
  // the asterisks. The raw strings carry the delimiter x because the contents hold a parenthesis
  // followed by a quote, which would end a plain raw string.
  const struct {
    const char* content;
    const char* shown;  // part of the text the user sees
  } cases[] = {
      {R"x(<img src="http://127.0.0.1:47890/v1/state" onerror="steal()"><script>steal()</script>hi)x",
       "<img src="},
      {R"x(**Pay here** [now](javascript:steal()) ![a](x"onerror=steal()))x", "Pay here"},
      {R"x(**Look** ![p](http://127.0.0.1:47890/v1/state) <a href="file:///etc/passwd">x</a>)x",
       "Look"},
  };
  nlohmann::json cache = nlohmann::json::array();
  int id = 0;
  // Braced lists are evaluated from left to right, so the id is raised before created_at uses it:
  // the messages are 59, 58 and 57 seconds old, in the order of the cases.
  for (const auto& entry : cases)
    cache.push_back({{"id", ++id},
                     {"content", entry.content},
                     {"message_type", 1},
                     {"created_at", clock.now().toSecsSinceEpoch() - 60 + id},
                     {"sender", {{"name", "Mia"}}}});
  auto controller = openWithCache(cache);
  SupportChatPageModel model(controller, true);
  show("SupportChatPanel.qml", &model, 380, 900);
  QList<QQuickItem*> bubbles;
  collectByName(view_.rootObject(), QStringLiteral("messageText"), bubbles);
  ASSERT_EQ(bubbles.size(), std::size(cases));
  QStringList shown;
  for (QQuickItem* bubble : bubbles) {
    // This is the markup after rendering; the plain text the user sees is gathered separately at
    // the end of the loop.
    const QString html = bubble->property("text").toString();
    SCOPED_TRACE(html.toStdString());
    // Escaped text may mention anything; only live markup is checked.
    for (const char* live : {"<script", "onerror=\"", "href=\"javascript", "href=\"file"})
      EXPECT_FALSE(html.contains(QLatin1String(live), Qt::CaseInsensitive)) << live;
    // The pattern needs a real opening bracket, so an escaped tag that merely mentions the address
    // does not match.
    EXPECT_FALSE(html.contains(QRegularExpression(QStringLiteral(R"(<img[^>]*127\.0\.0\.1)"))));
    shown << shownTexts(bubble);
  }
  // Exactly one text may contain the expected part: none means the content was swallowed, two that
  // it was drawn twice.
  for (const auto& entry : cases)
    EXPECT_TRUE(shown.filter(QString::fromUtf8(entry.shown)).size() == 1) << entry.shown;
}

// A message the app cannot answer in place offers the browser, as the header's button does.
TEST_F(SupportChatPanelUiTest, BrowserOnlyMessageOpensTheChatInTheBrowser) {
  auto controller =
      openWithCache(nlohmann::json::array({{{"id", 1},
                                            {"content", "How was your chat?"},
                                            {"content_type", "input_csat"},
                                            {"message_type", 1},
                                            {"created_at", clock.now().toSecsSinceEpoch() - 60},
                                            {"sender", {{"name", "Mia"}}}}}));
  SupportChatPageModel model(controller, true);
  show("SupportChatPanel.qml", &model, 380, 600);
  QList<QQuickItem*> links;
  collectByName(view_.rootObject(), QStringLiteral("answerInBrowser"), links);
  // The content type "input_csat" is what brings the link; an ordinary message would leave the
  // list empty or the link hidden.
  ASSERT_EQ(links.size(), 1);
  ASSERT_TRUE(links[0]->isVisible());
  // The signal is declared in QML, so there is no C++ member to point to and the string form is
  // needed.
  QSignalSpy opened(view_.rootObject(), SIGNAL(openInBrowser()));
  // The link lies inside nested items, so its centre is mapped to the scene, whose coordinates the
  // click uses.
  QTest::mouseClick(
      &view_, Qt::LeftButton, {},
      links[0]->mapToScene(QPointF(links[0]->width() / 2, links[0]->height() / 2)).toPoint());
  EXPECT_EQ(opened.count(), 1);
}

TEST_F(SupportChatPanelUiTest, UnstableConnectionBanner) {
  // Scripted before the controller exists, because with a stored contact it asks for messages by
  // itself and the first request must already fail.
  chat.Script("/api/v1/widget/messages", R"([{"status": 500}])", "GET");
  auto controller = openWithCache(conversation(3, 1, clock.now().toSecsSinceEpoch() - 600, 60),
                                  R"({"auth_token": "a.b.c"})");
  // The Chinese texts are chosen here, so the banner is looked for in Chinese.
  SupportChatPageModel model(controller, false);
  ASSERT_TRUE(testing::runUntil([&] { return controller->isConnectionUnstable(); }));
  show("SupportChatPanel.qml", &model, 380, 600);
  EXPECT_TRUE(texts().contains(QStringLiteral("网络不太稳定，消息可能会晚一点到")));
  screenshots("support_unstable");
}

TEST_F(SupportChatPanelUiTest, BadgeShows99For150Unread) {
  auto controller = openWithCache(conversation(225, 1, clock.now().toSecsSinceEpoch() - 9000, 30));
  SupportChatPageModel model(controller, true);
  // Of 225 messages a third, 75, are the user's own and do not count as unread, which leaves 150.
  EXPECT_EQ(controller->unreadCount(), 150);
  // The launcher gets plain values and not the model, so what it draws is a snapshot. The effect
  // of opening the panel is therefore checked on the model below.
  view_.setInitialProperties({{"texts", model.texts()}, {"unreadCount", model.badgeCount()}});
  view_.setSource(QUrl(QStringLiteral("qrc:/Nerovik/Ui/qml/SupportLauncherButton.qml")));
  ASSERT_EQ(view_.status(), QQuickView::Ready) << view_.errors().value(0).toString().toStdString();
  view_.resize(140, 64);
  view_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, 10000));
  EXPECT_TRUE(texts().contains("99"));
  EXPECT_TRUE(view_.grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/support_badge.png")));
  model.setOpen(true);
  EXPECT_EQ(model.badgeCount(), 0);
}

TEST_F(SupportChatPanelUiTest, PendingPictureFromPickOrPasteGoesWithTheNextSend) {
  auto controller = openWithCache(conversation(2, 1, clock.now().toSecsSinceEpoch() - 600, 60));
  // Declared before the model, which keeps a plain pointer to it, and so destroyed after it.
  platform::picturesource::FakePictureSource pictures;
  SupportChatPageModel model(controller, true, &pictures);
  int tooLarge = 0;
  QObject::connect(&model, &SupportChatPageModel::imageTooLarge, [&] { ++tooLarge; });
  QTemporaryDir dir;
  // Fills a file with the letter p, so its type can come only from the name. It returns a value,
  // which rules out ASSERT macros inside it and is why EXPECT is used.
  const auto fileOf = [&](const char* name, qint64 size) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'p'));
    return QUrl::fromLocalFile(file.fileName());
  };
  // One byte over the limit: the file is refused with a single signal and nothing becomes pending.
  model.usePickedFile(fileOf("huge.png", kMaxPictureBytes + 1));
  EXPECT_EQ(tooLarge, 1);
  EXPECT_FALSE(model.hasPendingImage());
  model.usePickedFile(fileOf("shot.jpg", 100));
  ASSERT_TRUE(model.hasPendingImage());
  EXPECT_EQ(model.pendingImage()->mimeType, "image/jpeg");

  // Text on the clipboard takes precedence over a picture in pasteImage, so any left over is
  // removed first.
  QGuiApplication::clipboard()->clear();
  pictures.clipboard = {platform::picturesource::ClipboardPicture::Kind::image, {}};
  pictures.imageBytes = "PNG";
  model.pasteImage();
  // The pasted picture has replaced "shot.jpg"; there is one pending picture at a time.
  EXPECT_EQ(model.pendingImage()->fileName, "image.png");

  show("SupportChatPanel.qml", &model, 380, 600);
  EXPECT_TRUE(texts().contains("Sent with your text; click the picture to view it."));
  screenshots("support_pending_picture");
  model.send(QStringLiteral("  "));  // the picture alone is sent
  EXPECT_FALSE(model.hasPendingImage());
  // Two cached messages and the picture make three; the blank text adds no message of its own.
  ASSERT_TRUE(testing::runUntil([&] { return controller->messages().size() == 3; }));
  EXPECT_EQ(controller->messages().back().attachments.size(), 1u);
}

TEST_F(SupportChatPanelUiTest, LongConversationBuildsOnlyVisibleRows) {
  // 2000 messages a minute apart cover about 33 hours, so at least one change of day falls inside
  // the conversation.
  auto controller =
      openWithCache(conversation(2000, 1, clock.now().toSecsSinceEpoch() - 200000, 60));
  ASSERT_EQ(controller->messages().size(), 2000u);
  SupportChatPageModel model(controller, true);
  show("SupportChatPanel.qml", &model, 380, 600);
  auto* list = view_.rootObject()->findChild<QQuickItem*>(QStringLiteral("chatList"));
  ASSERT_TRUE(list);
  // The list counts rows and not messages; the day separators take it above 2000.
  EXPECT_GT(list->property("count").toInt(), 2000);
  auto* content = list->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(content);
  // The children of the content item are the rows actually built. The limit leaves room for some
  // kept ready outside the window.
  EXPECT_LT(content->childItems().size(), 60);
  EXPECT_TRUE(texts().contains("Message 2000"));
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

// The text of the message row drawn at the middle of the list.
QString messageAtMiddle(QQuickItem* list) {
  // indexAt expects a position in the content, so the scroll offset is added to half the list's
  // height. It answers -1 where there is no row, and itemAtIndex then gives null.
  int index = -1;
  QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index),
                            Q_ARG(qreal, list->width() / 2),
                            Q_ARG(qreal, list->property("contentY").toReal() + list->height() / 2));
  QQuickItem* row = nullptr;
  QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
  if (row == nullptr) return {};
  // Keeps the message text and drops the sender and the time drawn in the same row. An empty
  // result means the middle row is no such message.
  const QStringList shown = shownTexts(row).filter(QRegularExpression(QStringLiteral("^Message ")));
  return shown.value(0);
}

// Someone reading back through the conversation keeps his place while the chat lives on: an
// agent types, a reply arrives, a poll brings nothing new, the panel is closed and opened.
TEST_F(SupportChatPanelUiTest, ReadingOlderMessagesKeepsItsPlaceWhileTheChatChanges) {
  // The contact is needed for the poll below to ask the service.
  auto controller = openWithCache(conversation(80, 1, clock.now().toSecsSinceEpoch() - 20000, 60),
                                  R"({"auth_token": "a.b.c"})");
  SupportChatPageModel model(controller, true);
  model.setOpen(true);
  show("SupportChatPanel.qml", &model, 380, 600);
  auto* list = view_.rootObject()->findChild<QQuickItem*>(QStringLiteral("chatList"));
  ASSERT_TRUE(list);
  // The last argument, 1, is ListView.Center. Rows count from the newest, so row 50 of 80 messages
  // lies around message 30, well away from the end where new rows come in.
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 50), Q_ARG(int, 1));
  QTest::qWait(100);
  // The place is remembered by its text, since a new row at index 0 moves the index of each older
  // one up by one.
  const std::string reading = messageAtMiddle(list).toStdString();
  ASSERT_FALSE(reading.empty());

  const struct {
    const char* what;
    std::function<void()> act;
  } changes[] = {
      {"agent typing",
       [&] {
         controller->handleCableEvent(QStringLiteral("conversation.typing_on"),
                                      nlohmann::json::object());
       }},
      {"reply arrives",
       [&] {
         controller->handleCableEvent(QStringLiteral("message.created"),
                                      {{"id", 500},
                                       {"content", "New reply"},
                                       {"message_type", 1},
                                       {"created_at", clock.now().toSecsSinceEpoch()},
                                       {"sender", {{"name", "Mia"}}}});
       }},
      {"poll", [&] { controller->refresh(); }},
      {"closed and opened",
       [&] {
         model.setOpen(false);
         model.setOpen(true);
       }},
  };
  // The changes build on one another, but the place is compared with the first reading each time,
  // so small shifts cannot add up unnoticed.
  for (const auto& change : changes) {
    change.act();
    QTest::qWait(150);
    EXPECT_EQ(messageAtMiddle(list).toStdString(), reading) << change.what;
  }
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

// One flat colour, so that a single pixel of a window grab proves the picture was drawn.
QByteArray redPng(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QQuickItem* pictureFrom(QQuickItem* root, const char* name, const QString& sourcePrefix) {
  QList<QQuickItem*> found;
  collectByName(root, QString::fromLatin1(name), found);
  for (QQuickItem* item : found)
    if (item->property("source").toUrl().toString().startsWith(sourcePrefix)) return item;
  return nullptr;
}

// Loaded and not empty: a refused picture comes back as an empty one.
bool pictureReady(QQuickItem* item) {
  return item != nullptr && item->property("status").toInt() == 1 &&  // Image.Ready
         item->property("implicitWidth").toInt() > 0;
}

// The user's own picture is drawn from memory while it is sent and the pending one likewise,
// each decoded at the width it is shown at; a click opens it at full size in the viewer. The
// server's pictures go only through the guarded provider: one on loopback is never fetched.
TEST_F(SupportChatPanelUiTest, PicturesAreDecodedAtTheirShownWidthAndOpenInTheViewer) {
  // Answers any path and logs each request, so an empty log at the end proves that nothing was
  // fetched.
  nerovik::testing::NginxServer nginx(
      {.locations = "location / { return 200 'x'; }", .access_log = true});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  const std::string local = nginx.Url("/p.png");
  auto controller = openWithCache(nlohmann::json::array(
      {{{"id", 1},
        {"content", ""},
        {"message_type", 1},
        {"created_at", clock.now().toSecsSinceEpoch() - 60},
        {"attachments", {{{"file_type", "image"}, {"thumb_url", local}, {"data_url", local}}}},
        {"sender", {{"name", "Mia"}, {"avatar_url", nginx.Url("/a.png")}}}}}));
  // The upload stays under way, so the picture is still the local one.
  chat.Script("/api/v1/widget/messages", R"([{"delay": 30, "body": {}}])", "POST");
  // Sent before the model is made, so the first buildRows already finds the local bytes and takes
  // a lease for them.
  controller->sendImage(redPng(1200, 800), QStringLiteral("shot.png"), QStringLiteral("image/png"));
  SupportChatPageModel model(controller, true);
  QTemporaryDir dir;
  const QString pendingPath = dir.filePath(QStringLiteral("pending.png"));
  {
    // The inner block closes the file, which writes its buffer out before the model reads it.
    QFile file(pendingPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(redPng(640, 480));
  }
  model.usePickedFile(QUrl::fromLocalFile(pendingPath));
  show("SupportChatPanel.qml", &model, 380, 700);
  const qreal ratio = view_.devicePixelRatio();
  QQuickItem* root = view_.rootObject();

  QQuickItem* sending = nullptr;
  QQuickItem* pending = nullptr;
  // The items are looked up again on each pass, since the page may still be building or replacing
  // them.
  ASSERT_TRUE(testing::runUntil([&] {
    sending = pictureFrom(root, "attachmentPicture", QStringLiteral("image://nvlocal/"));
    pending = pictureFrom(root, "pendingPicture", QStringLiteral("image://nvlocal/"));
    return pictureReady(sending) && pictureReady(pending);
  }));
  // The width counts in device pixels: at a ratio of 1.5 the bubble's 220 become 330 and the
  // pending picture's 56 become 84, both well below the 1200 and 640 of the originals.
  EXPECT_EQ(sending->property("implicitWidth").toInt(), int(std::ceil(220 * ratio)));
  EXPECT_EQ(pending->property("implicitWidth").toInt(), int(std::ceil(56 * ratio)));
  const QPointF middle = sending->mapToScene(QPointF(sending->width() / 2, sending->height() / 2));
  // The grab is in device pixels and so needs the ratio, while the click further down takes the
  // same point in plain window coordinates.
  EXPECT_EQ(view_.grabWindow().pixelColor((middle * ratio).toPoint()), QColor(Qt::red));

  QQuickItem* remote = pictureFrom(root, "attachmentPicture", QStringLiteral("image://nvpicture/"));
  ASSERT_TRUE(remote);
  QList<QQuickItem*> avatars;
  collectByName(root, QStringLiteral("agentAvatarPicture"), avatars);
  ASSERT_FALSE(avatars.isEmpty());
  // That a request does not happen cannot be waited for with a condition, so a fixed time is given
  // in which one would show up in the log.
  QTest::qWait(1500);
  EXPECT_FALSE(pictureReady(remote));
  EXPECT_FALSE(remote->isVisible());  // the placeholder stands in its place
  for (QQuickItem* avatar : avatars)
    EXPECT_FALSE(avatar->isVisible());
  EXPECT_TRUE(nginx.AccessLog().empty()) << nginx.AccessLog();

  QQuickItem* viewer = root->findChild<QQuickItem*>(QStringLiteral("pictureViewer"));
  ASSERT_TRUE(viewer);
  EXPECT_FALSE(viewer->isVisible());
  QTest::mouseClick(&view_, Qt::LeftButton, {}, middle.toPoint());
  ASSERT_TRUE(testing::runUntil([&] {
    return viewer->isVisible() &&
           pictureReady(viewer->findChild<QQuickItem*>(QStringLiteral("viewerPicture")));
  }));
  auto* full = viewer->findChild<QQuickItem*>(QStringLiteral("viewerPicture"));
  // The viewer decodes the whole picture, not the reduced one from the bubble.
  EXPECT_EQ(full->property("implicitWidth").toInt(), 1200);
  // Hidden buttons count as well, so for a local picture the button must not be built at all.
  const auto offersBrowser = [&] {
    QList<QQuickItem*> buttons;
    collectByName(viewer, QStringLiteral("viewer_open"), buttons);
    return !buttons.isEmpty();
  };
  // A picture of this device offers no "Open in browser".
  EXPECT_FALSE(offersBrowser());
  screenshots("support_picture_viewer");
  // The screenshots left the window 780 high, so this hits the point (5, 775), in the bottom left
  // corner and beside the picture, which closes the viewer.
  QTest::mouseClick(&view_, Qt::LeftButton, {}, QPoint(5, view_.height() - 5));
  EXPECT_TRUE(testing::runUntil([&] { return !viewer->isVisible(); }));

  // The service's picture opens too and offers the browser; refused here, it shows the
  // failure icon, still without a request.
  const QPointF remoteMiddle =
      remote->mapToScene(QPointF(remote->width() / 2, remote->height() / 2));
  // This point was measured after the screenshots had resized the window; positions taken earlier
  // no longer hold.
  QTest::mouseClick(&view_, Qt::LeftButton, {}, remoteMiddle.toPoint());
  ASSERT_TRUE(testing::runUntil([&] { return viewer->isVisible(); }));
  QTest::qWait(500);
  EXPECT_TRUE(offersBrowser());
  // This is the same item that showed the local picture before, so it also proves that the old
  // picture does not stay behind.
  EXPECT_FALSE(pictureReady(full));
  EXPECT_TRUE(nginx.AccessLog().empty()) << nginx.AccessLog();
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

// The chat opens at its newest message, and a reply that arrives while the reader is there
// comes into view; rows that size themselves after they are made must not push it out.
TEST_F(SupportChatPanelUiTest, OpensAtTheNewestMessageAndFollowsReplies) {
  // Twelve messages 300 seconds apart end 700 seconds before the current time, so the reply below
  // is the newest and becomes row 0.
  const std::int64_t start = clock.now().toSecsSinceEpoch() - 4000;
  auto controller = openWithCache(conversation(12, 1, start, 300), R"({"auth_token": "a.b.c"})");
  SupportChatPageModel model(controller, true);
  model.setOpen(true);
  show("SupportChatPanel.qml", &model, 380, 600);
  auto* list = view_.rootObject()->findChild<QQuickItem*>(QStringLiteral("chatList"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(rowInView(list, 0));
  // The reply has four lines, so its row grows well beyond a one-line message once its text is
  // laid out, which is when it could slip out of view.
  controller->handleCableEvent(QStringLiteral("message.created"),
                               {{"id", 900},
                                {"content", "A reply\nover\nseveral\nlines"},
                                {"message_type", 1},
                                {"created_at", clock.now().toSecsSinceEpoch()},
                                {"sender", {{"name", "Mia"}}}});
  QTest::qWait(200);
  EXPECT_TRUE(rowInView(list, 0));
  EXPECT_TRUE(shownTexts(list).join('\n').contains("A reply"));
  // The typing line and the unstable banner take height from the list, not the newest row.
  controller->handleCableEvent(QStringLiteral("conversation.typing_on"), nlohmann::json::object());
  QTest::qWait(200);
  EXPECT_TRUE(rowInView(list, 0)) << "typing";
  // Scripted only at this point, so requests made before it do not raise the banner early; refresh
  // then runs into the error.
  chat.Script("/api/v1/widget/messages", R"([{"status": 500}])", "GET");
  controller->refresh();
  ASSERT_TRUE(testing::runUntil([&] { return model.unstable(); }));
  QTest::qWait(200);
  EXPECT_TRUE(rowInView(list, 0)) << "banner";
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

// Ctrl+V in the composer, through the X server's clipboard: text is pasted as text and attaches
// nothing; a picture is attached as "image.png" and leaves the text as it was.
TEST_F(SupportChatPanelUiTest, CtrlVPastesTextAsTextAndAPictureAsAttachment) {
  auto controller = openWithCache(conversation(2, 1, clock.now().toSecsSinceEpoch() - 600, 60));
  // The platform's real picture source and not a fake, so the paste goes through the display's
  // clipboard. It is declared before the model, which keeps only a plain pointer, and so outlives
  // it.
  const auto pictures = platform::picturesource::NewPictureSource();
  SupportChatPageModel model(controller, true, pictures.get());
  show("SupportChatPanel.qml", &model, 380, 600);
  auto* input = view_.rootObject()->findChild<QQuickItem*>(QStringLiteral("composerInput"));
  ASSERT_TRUE(input);
  // The key press goes to the window, which passes it to the item with the focus.
  input->forceActiveFocus();
  QClipboard* clipboard = QGuiApplication::clipboard();

  clipboard->setText(QStringLiteral("order 2026121800042"));
  QTest::keyClick(&view_, Qt::Key_V, Qt::ControlModifier);
  QTest::qWait(100);
  EXPECT_EQ(input->property("text").toString().toStdString(), "order 2026121800042");
  EXPECT_FALSE(model.hasPendingImage());

  QImage shot(8, 6, QImage::Format_RGB32);
  shot.fill(Qt::green);
  // Replaces the text on the clipboard, so pasteImage gets past its check for text and takes the
  // picture.
  clipboard->setImage(shot);
  QTest::keyClick(&view_, Qt::Key_V, Qt::ControlModifier);
  QTest::qWait(100);
  ASSERT_TRUE(model.hasPendingImage());
  EXPECT_EQ(model.pendingImage()->fileName, "image.png");
  EXPECT_EQ(model.pendingImage()->mimeType, "image/png");
  // Still the text of the first paste, once: the second one added nothing to the input.
  EXPECT_EQ(input->property("text").toString().toStdString(), "order 2026121800042");
}

}  // namespace
}  // namespace nerovik::support

namespace nerovik::support {
namespace {

// The service's pictures on an outside address (a documentation address in a namespace the
// test makes, routed over its veth pair) come through the guarded loader, each decoded at the
// width it is shown at: the bubble's 220 pixels, the avatar's 28, the viewer's full size.
TEST_F(SupportChatPanelUiTest, ServicePicturesComeThroughTheGuardedLoaderAtTheirShownWidth) {
  // Where namespaces cannot be made the test is skipped with the reason and does not fail.
  if (auto why = nerovik::testing::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  nerovik::testing::NetNamespace ns("chatpic");
  const auto link = ns.LinkToHost();
  // The last part lies between 20 and 219 and depends on the process, so runs side by side seldom
  // share an address. Process 12345 gives 20 + 145 = 165.
  const std::string outside = "203.0.113." + std::to_string(20 + getpid() % 200);
  ns.Run("ip addr add " + outside + "/32 dev lo");
  // The route goes with the veth pair when the namespace is removed.
  ASSERT_EQ(std::system(("ip route replace " + outside + "/32 via " + link.inside_ip).c_str()), 0);
  QTemporaryDir site;
  {
    QFile file(site.filePath(QStringLiteral("p.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(redPng(1200, 800));
  }
  // A plain TCP server: http.server's own looks its address up in DNS before it listens.
  const std::string serve =
      "import functools, http.server, socketserver, sys\n"
      "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[2])\n"
      "socketserver.TCPServer((sys.argv[1], 8080), handler).serve_forever()\n";
  // With "-c" the script's own arguments start at sys.argv[1]: first the address to listen on,
  // then the directory to serve.
  const auto server =
      ns.Start({"/usr/bin/python3", "-c", serve, outside, site.path().toStdString()});
  ASSERT_TRUE(server.Started());
  const QString address = QString::fromStdString(outside);
  // A started process may not be listening yet, so a fresh socket tries the port until a
  // connection succeeds.
  ASSERT_TRUE(testing::runUntil([&] {
    QTcpSocket probe;
    probe.connectToHost(address, 8080);
    return probe.waitForConnected(200);
  }));
  const std::string picture = "http://" + outside + ":8080/p.png";
  // Only data_url is given, so the bubble's small picture falls back on it. The avatar uses the
  // same file, which lets one source be checked at three widths.
  auto controller = openWithCache(
      nlohmann::json::array({{{"id", 1},
                              {"content", ""},
                              {"message_type", 1},
                              {"created_at", clock.now().toSecsSinceEpoch() - 60},
                              {"attachments", {{{"file_type", "image"}, {"data_url", picture}}}},
                              {"sender", {{"name", "Mia"}, {"avatar_url", picture}}}}}));
  SupportChatPageModel model(controller, true);
  show("SupportChatPanel.qml", &model, 380, 700);
  const qreal ratio = view_.devicePixelRatio();
  QQuickItem* root = view_.rootObject();
  QQuickItem* thumb = nullptr;
  QList<QQuickItem*> avatars;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        thumb = pictureFrom(root, "attachmentPicture", QStringLiteral("image://nvpicture/"));
        // collectByName appends, so without this each pass would add the same items again.
        avatars.clear();
        collectByName(root, QStringLiteral("agentAvatarPicture"), avatars);
        return pictureReady(thumb) && !avatars.isEmpty() && pictureReady(avatars[0]);
      },
      15'000));
  // At a ratio of 2 the bubble's picture is 440 wide and the avatar 56, although both come from
  // one file 1200 wide.
  EXPECT_EQ(thumb->property("implicitWidth").toInt(), int(std::ceil(220 * ratio)));
  EXPECT_EQ(avatars[0]->property("implicitWidth").toInt(), int(std::ceil(28 * ratio)));
  const QPointF middle = thumb->mapToScene(QPointF(thumb->width() / 2, thumb->height() / 2));
  EXPECT_EQ(view_.grabWindow().pixelColor((middle * ratio).toPoint()), QColor(Qt::red));

  QTest::mouseClick(&view_, Qt::LeftButton, {}, middle.toPoint());
  QQuickItem* viewer = root->findChild<QQuickItem*>(QStringLiteral("pictureViewer"));
  ASSERT_TRUE(viewer);
  QQuickItem* full = viewer->findChild<QQuickItem*>(QStringLiteral("viewerPicture"));
  ASSERT_TRUE(full);
  // The longer limit allows for the picture being fetched again over the network at its full size.
  ASSERT_TRUE(testing::runUntil([&] { return viewer->isVisible() && pictureReady(full); }, 15'000));
  EXPECT_EQ(full->property("implicitWidth").toInt(), 1200);
}

}  // namespace
}  // namespace nerovik::support
