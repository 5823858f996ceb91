// The panel session state against the fake panel: restore from the secure caches, refreshes,
// sign-out and session expiry.
#include "app/panel/panel_notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/ports.h"

namespace nerovik::panel {
namespace {

using records::AuthStatus;
using runtime::ManualClock;
using runtime::Millis;
using testing::finish;
using testing::runUntil;
using testing::start;

class FixedBase final : public ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

constexpr const char* kUser = R"({"data": {"id": 1, "email": "a@b.test", "uuid": "proxy-pass",
                                            "remind_expire": 1}})";
constexpr const char* kSubscription =
    R"({"data": {"plan_id": 2, "token": "sub-token", "subscribe_url": "https://s.test/x",
                 "alive_ip": 2}})";

class PanelNotifierE2E : public ::testing::Test {
 protected:
  PanelNotifierE2E() : app_(argc_, argv_) {
    bases_.base = QString::fromStdString(panel_.BaseUrl());
    notifier_.setHooks({[this](const UserSubscription& sub) { refreshed_.push_back(sub.token); },
                        [this] { ++signedOut_; },
                        [this](const QString& token) { restoredToken_ = token; }});
  }
  // A refresh the test did not wait for (the silent one of restore) ends before the client goes.
  ~PanelNotifierE2E() override { runtime::settleEventLoop(); }

  void scriptAccount(double delaySeconds = 0) {
    const std::string delay = std::to_string(delaySeconds);
    panel_.Script("/api/v1/user/info",
                  std::string(R"([{"delay": )") + delay + R"(, "body": )" + kUser + "}]");
    panel_.Script("/api/v1/user/getSubscribe",
                  std::string(R"([{"delay": )") + delay + R"(, "body": )" + kSubscription + "}]");
  }
  // The requests the panel has seen once it saw at least `expected`: the two calls of a refresh
  // run side by side, and the panel may log the second after the first answer ended the refresh.
  size_t requestsOnceAtLeast(size_t expected) {
    runUntil([&] { return Json::parse(panel_.Requests()).size() >= expected; });
    return Json::parse(panel_.Requests()).size();
  }
  bool plainPreferencesHold(const char* text) {
    QFile file(preferences_.preferencesFilePath());
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  FixedBase bases_;
  PanelClient client_{bases_, credentials_, [] { return QStringLiteral("agent"); }};
  PanelNotifier notifier_{client_, credentials_, preferences_};
  std::vector<QString> refreshed_;
  int signedOut_ = 0;
  QString restoredToken_;
};

TEST_F(PanelNotifierE2E, RestoreShowsTheCacheAtOnceThenRefreshesIntoTheSecureStore) {
  ASSERT_TRUE(panel_.Ready());
  secrets_.values = {{"panel_auth_data", "tok"},
                     {"panel_user_cache", R"({"id": 1, "email": "cached@b.test"})"},
                     {"panel_sub_cache_secure", R"({"token": "cached-token"})"}};
  preferences_.instance()->setString("panel_sub_cache", "old plain copy");
  scriptAccount(0.3);
  panel_.Script("/api/v1/guest/comm/config",
                R"([{"body": {"data": {"is_email_verify": 1, "email_whitelist_suffix": ["a.test"],
                                       "tos_url": "https://tos.test"}}}])");

  notifier_.restore();
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  ASSERT_TRUE(notifier_.state().user);
  EXPECT_EQ(notifier_.state().user->email, "cached@b.test");
  EXPECT_EQ(restoredToken_, "cached-token");
  EXPECT_FALSE(preferences_.instance()->contains("panel_sub_cache"));

  ASSERT_TRUE(runUntil([&] { return !refreshed_.empty(); }));
  EXPECT_EQ(refreshed_, std::vector<QString>{"sub-token"});
  EXPECT_EQ(notifier_.state().user->email, "a@b.test");
  EXPECT_TRUE(notifier_.state().reminders.remindExpire);
  EXPECT_EQ(notifier_.state().reminders.aliveIp, 2);
  // The uuid (commonly the proxy password) and the subscription token stay out of the plain file.
  EXPECT_NE(secrets_.values["panel_user_cache"].find("proxy-pass"), std::string::npos);
  EXPECT_NE(secrets_.values["panel_sub_cache_secure"].find("sub-token"), std::string::npos);
  EXPECT_FALSE(plainPreferencesHold("proxy-pass"));
  EXPECT_FALSE(plainPreferencesHold("sub-token"));
  ASSERT_TRUE(runUntil([&] { return notifier_.state().guestConfig.isEmailVerify; }));
  EXPECT_EQ(notifier_.state().guestConfig.emailWhitelistSuffix, QStringList{"a.test"});
  EXPECT_EQ(notifier_.state().guestConfig.tosUrl, "https://tos.test");
  const Json guestRequest = Json::parse(panel_.Requests()).back();
  EXPECT_EQ(guestRequest["path"], "/api/v1/guest/comm/config");
}

TEST_F(PanelNotifierE2E, RefreshEndingAfterSignOutChangesNothing) {
  ASSERT_TRUE(panel_.Ready());
  client_.setAuthData(QStringLiteral("tok"));
  scriptAccount(0.4);
  notifier_.restore();
  ASSERT_TRUE(runUntil([&] { return Json::parse(panel_.Requests()).size() >= 2; }));
  notifier_.resetToLoggedOut();
  EXPECT_EQ(signedOut_, 1);
  runUntil([] { return false; }, 800);
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedOut);
  EXPECT_FALSE(notifier_.state().user);
  EXPECT_TRUE(refreshed_.empty());
  EXPECT_FALSE(secrets_.values.contains("panel_user_cache"));

  // Signing out again neither clears anything nor calls the hook.
  secrets_.values["panel_user_cache"] = "{}";
  notifier_.resetToLoggedOut();
  EXPECT_EQ(signedOut_, 1);
  EXPECT_TRUE(secrets_.values.contains("panel_user_cache"));
}

TEST_F(PanelNotifierE2E, UnauthorizedRefreshSignsOutUnlessAPasswordChangeRuns) {
  ASSERT_TRUE(panel_.Ready());
  panel_.Script("/api/v1/user/info", R"([{"status": 401, "body": {"message": "gone"}}])");
  panel_.Script("/api/v1/user/getSubscribe", R"([{"status": 401, "body": {}}])");

  client_.setAuthData(QStringLiteral("tok"));
  GuestConfig guest;
  guest.isEmailVerify = true;
  notifier_.setGuestConfig(guest);
  notifier_.restore();  // also starts a silent refresh
  notifier_.enterPasswordChange();
  auto during = finish(notifier_.refresh());
  notifier_.leavePasswordChange();
  EXPECT_FALSE(during->error);
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  EXPECT_EQ(signedOut_, 0);

  client_.setAuthData(QStringLiteral("tok"));
  auto after = finish(notifier_.refresh());
  EXPECT_FALSE(after->error);
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedOut);
  EXPECT_EQ(notifier_.state().errorText, "登录已失效，请重新登录");
  EXPECT_TRUE(notifier_.state().guestConfig.isEmailVerify);
  EXPECT_EQ(signedOut_, 1);
  EXPECT_FALSE(secrets_.values.contains("panel_auth_data"));
}

TEST_F(PanelNotifierE2E, SilentFailureKeepsTheErrorAndStalenessFollowsTheClock) {
  ASSERT_TRUE(panel_.Ready());
  ManualClock clock;
  client_.setAuthData(QStringLiteral("tok"));
  panel_.Script("/api/v1/user/info", R"([{"status": 500, "body": {"message": "first"}},
                                         {"status": 500, "body": {"message": "second"}},
                                         {"body": {"data": {"id": 1}}}])");
  panel_.Script("/api/v1/user/getSubscribe", R"([{"body": {"data": {}}}])");
  notifier_.setGuestConfig({});
  // A visible refresh shows its failure and throws it.
  auto loud = finish(notifier_.refresh());
  EXPECT_EQ(loud->error, "first");
  EXPECT_EQ(notifier_.state().errorText, "first");
  EXPECT_FALSE(notifier_.state().loading);
  // A silent one keeps the old text and never throws.
  auto quiet = finish(notifier_.refresh(true));
  EXPECT_FALSE(quiet->error);
  EXPECT_EQ(notifier_.state().errorText, "first");
  // Not loggedIn yet: refreshIfStale does nothing.
  finish(notifier_.refreshIfStale(Millis(180'000)));
  EXPECT_EQ(requestsOnceAtLeast(4u), 4u);

  auto good = finish(notifier_.refresh());
  EXPECT_FALSE(good->error);
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  EXPECT_FALSE(notifier_.state().errorText);
  clock.advance(Millis(179'000));
  finish(notifier_.refreshIfStale(Millis(180'000)));
  EXPECT_EQ(requestsOnceAtLeast(6u), 6u);
  clock.advance(Millis(1'000));
  finish(notifier_.refreshIfStale(Millis(180'000)));
  EXPECT_EQ(requestsOnceAtLeast(8u), 8u);
}

TEST_F(PanelNotifierE2E, SignInStoresTheTokenAndRefreshesOrKeepsTheUserOut) {
  struct Case {
    const char* name;
    std::string loginAnswers;
    std::optional<std::string> error;  // none: signed in
  };
  const std::vector<Case> cases = {
      {"credentials", R"([{"body": {"data": {"auth_data": "Bearer t-1"}}}])", std::nullopt},
      {"no credentials", R"([{"body": {"data": {"token": "t-1"}}}])",
       "登录响应缺少凭证，请联系客服"},
      {"wrong password", R"([{"status": 401, "body": {"message": "密码错误"}}])", "密码错误"},
  };
  scriptAccount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_.clearAuthData();
    notifier_.resetToLoggedOut();
    refreshed_.clear();
    panel_.Script("/api/v1/passport/auth/login", c.loginAnswers, "POST");
    auto out = finish(notifier_.signIn(" a@b.test ", " pass word "));
    EXPECT_EQ(out->error, c.error);
    EXPECT_FALSE(notifier_.state().loading);
    if (c.error) {
      EXPECT_FALSE(client_.isSignedIn());
      EXPECT_EQ(notifier_.state().errorText, QString::fromStdString(*c.error));
      EXPECT_NE(notifier_.state().status, AuthStatus::loggedIn);
      continue;
    }
    EXPECT_EQ(client_.loadAuthData(), QStringLiteral("Bearer t-1"));
    EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
    EXPECT_EQ(refreshed_, std::vector<QString>{"sub-token"});
    // The address is sent trimmed, the password exactly as typed.
    nlohmann::json login;
    for (const auto& request : nlohmann::json::parse(panel_.Requests())) {
      if (request["path"] == "/api/v1/passport/auth/login") login = request;
    }
    const auto body = nlohmann::json::parse(login["body"].get<std::string>());
    EXPECT_EQ(body, (nlohmann::json{{"email", "a@b.test"}, {"password", " pass word "}}));
  }
}

}  // namespace
}  // namespace nerovik::panel
