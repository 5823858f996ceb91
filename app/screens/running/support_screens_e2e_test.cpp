// The support chat as the running app holds it: the controller follows the bootstrap
// configuration's chat and the sign-in state, the panel opens only where a chat is configured,
// and the browser fallback goes through the URL opener.
#include <gtest/gtest.h>

#include <QPointer>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/running/support_screens.h"
#include "app/screens/support/chat_test_support.h"
#include "app/shell/ui_language.h"
#include "platform/urlopener/fake_url_opener.h"
#include "support/fake_panel.h"

namespace nerovik::support {
namespace {

class ChatPanelBase final : public panel::ApiBaseSource {
 public:
  explicit ChatPanelBase(QString base) : base_(std::move(base)) {}
  QCoro::Task<QString> currentApiBase() override { co_return QString(base_); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }

 private:
  QString base_;
};

TEST(SupportScreensE2E, ControllerFollowsTheConfigurationAndTheBrowserFallbackOpens) {
  testing::QtApp qt;
  testing::ChatHome home;
  testing::FakeChat chat;
  ASSERT_TRUE(chat.Ready());
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  fakePanel.AddAccount(R"({"email": "Ann@x.test", "password": "pw",
                          "info": {"email": "Ann@x.test", "uuid": "u-ann"}})");
  ChatPanelBase base(QString::fromStdString(fakePanel.BaseUrl()));
  panel::PanelClient client{base, home.credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, home.credentials, home.preferences};
  platform::urlopener::FakeUrlOpener opener;
  shell::SupportChannels channels;

  SupportScreens screens({home.credentials, home.preferences, home.blobs, session,
                          [&] { return channels; }, QStringLiteral("1.2.3"),
                          QStringLiteral("Nerovik/1.2.3"), shell::BrowserLaunch{nullptr, &opener}});
  auto pageState = [&] { return screens.page()->property("state").toString(); };
  EXPECT_EQ(pageState(), "noController");

  // No chat configured: the panel stays shut, and contacting support opens the support page.
  session.restore();  // no stored session: a guest
  screens.setOpen(true);
  EXPECT_FALSE(screens.open());
  EXPECT_FALSE(screens.controller());
  EXPECT_FALSE(screens.canContact());
  channels.supportUrl = QStringLiteral("https://help.example/desk");
  EXPECT_TRUE(screens.canContact() && !screens.canChat());
  screens.contactSupport();
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://help.example/desk"});
  EXPECT_FALSE(screens.open());
  channels.supportUrl.clear();
  opener.opened.clear();
  screens.setOpen(false);

  // The configuration names the chat: a guest controller, and the panel opens over it.
  channels.chatBaseUrl = chat.BaseUrl();
  channels.chatWebsiteToken = testing::kWebsiteToken;
  screens.update();
  ASSERT_TRUE(screens.controller());
  EXPECT_NE(pageState(), "noController");
  EXPECT_FALSE(screens.open());  // closed until asked
  screens.contactSupport();
  EXPECT_TRUE(screens.open() && screens.built());
  EXPECT_TRUE(screens.page()->property("open").toBool());
  const std::shared_ptr<SupportChatController> guest = screens.controller();
  screens.update();
  EXPECT_EQ(screens.controller(), guest);  // nothing changed, same conversation

  ASSERT_TRUE(screens.openInBrowser());
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_TRUE(QString::fromStdString(opener.opened[0]).startsWith(chat.BaseUrl()))
      << opener.opened[0];

  screens.setOpen(false);
  EXPECT_FALSE(screens.open());
  EXPECT_TRUE(screens.built());  // kept while closed

  // Signing in: the user's own conversation, and the built panel is built anew.
  const QPointer<QObject> guestPage = screens.page();
  const int guestKey = screens.panelKey();
  ASSERT_TRUE(panel::testing::finish(session.signIn("Ann@x.test", "pw"))->value);
  ASSERT_TRUE(screens.controller());
  EXPECT_NE(screens.controller(), guest);
  EXPECT_TRUE(guestPage.isNull());  // the page over the guest conversation is gone
  EXPECT_EQ(screens.panelKey(), guestKey + 1);

  // A chat base in clear text would carry the contact's token, its messages and the user's
  // identity readable on the way: no controller, and the open panel says it did not open.
  channels.chatBaseUrl = QStringLiteral("http://chat.example");
  screens.update();
  EXPECT_FALSE(screens.controller());
  screens.setOpen(true);
  EXPECT_TRUE(screens.open());
  EXPECT_EQ(pageState(), "noController");
  runtime::settleEventLoop();
}

// Without an in-app chat: the support page in the browser, or a toast saying why not.
TEST(SupportScreensE2E, ContactingSupportWithoutAChatOpensThePageOrSaysWhyNot) {
  testing::QtApp qt;
  testing::ChatHome home;
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  ChatPanelBase base(QString::fromStdString(fakePanel.BaseUrl()));
  panel::PanelClient client{base, home.credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, home.credentials, home.preferences};
  session.restore();

  struct Toast {
    QString text;
    bool error = false;
    QString icon;
    bool operator==(const Toast&) const = default;
  };
  const struct {
    const char* name;
    const char* language;
    const char* supportUrl;
    std::int64_t launcherResult;  // above 32: the browser took it
    bool opened;
    std::optional<Toast> toast;
  } cases[] = {
      {"a web page the browser takes", "zh", " https://help.example/desk ", 33, true, {}},
      {"a web page the browser refuses", "en", "https://help.example/desk", 2, true,
       Toast{"Cannot open the support link", true, ""}},
      {"a web page the browser refuses, Chinese", "zh", "https://help.example/desk", 2, true,
       Toast{"无法打开客服链接", true, ""}},
      {"an ftp address", "en", "ftp://help.example/desk", 33, false,
       Toast{"Live support isn't available yet", false, "support_agent"}},
      {"nothing configured", "zh", "", 33, false,
       Toast{"暂未开通在线客服", false, "support_agent"}},
  };
  for (const auto& c : cases) {
    shell::setUiLanguage(c.language);
    platform::urlopener::FakeUrlOpener opener(c.launcherResult);
    shell::SupportChannels channels;
    channels.supportUrl = QString::fromUtf8(c.supportUrl);
    std::vector<Toast> toasts;
    SupportScreens screens({home.credentials, home.preferences, home.blobs, session,
                            [&] { return channels; }, QStringLiteral("1.2.3"),
                            QStringLiteral("Nerovik/1.2.3"), shell::BrowserLaunch{nullptr, &opener},
                            nullptr,
                            [&](const QString& text, bool error, const QString& icon) {
                              toasts.push_back({text, error, icon});
                            }});
    screens.contactSupport();
    EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.name;
    EXPECT_EQ(toasts, c.toast ? std::vector<Toast>{*c.toast} : std::vector<Toast>{}) << c.name;
    EXPECT_FALSE(screens.open()) << c.name;
  }
  shell::setUiLanguage("zh");
  runtime::settleEventLoop();
}

}  // namespace
}  // namespace nerovik::support
