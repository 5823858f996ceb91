// Sign-in, registration, reset, password change, sign-out and the account refresh against the
// fake panel's passport and user routes, through the sign-in page's actions and the panel
// session as the app wires them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/shell/error_registry.h"
#include "app/shell/ui_language.h"
#include "app/signin/account_refresh.h"
#include "app/signin/change_password_form.h"
#include "app/signin/login_page_state.h"
#include "app/state/sign_in_token.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/ports.h"

namespace nerovik::signin {
namespace {

using Json = nlohmann::ordered_json;
using panel::testing::finish;
using panel::testing::runUntil;
using records::AuthStatus;
using runtime::Millis;

// Gives one address and no next one, so a failed request has nowhere else to go. Tests can change
// base midway, for instance to a port where nobody listens; the answer is a copy, which leaves the
// member intact.
class FixedBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Finished, with no failure text.
const std::optional<std::optional<QString>> kNoFailure{std::in_place, std::nullopt};

// Starts a task without a value; its outcome fills in when it ends.
std::shared_ptr<panel::testing::Outcome<bool>> startTask(QCoro::Task<> task) {
  // The task has no value of its own, so completion gives it a bool for the outcome to record. The
  // caller gets the outcome while the task may still be running.
  return panel::testing::start(panel::testing::completion(std::move(task)));
}

// The comparison covers the error flag as well, so a right text shown in the wrong style fails the
// test.
struct Toast {
  QString text;
  bool isError = false;
  bool operator==(const Toast&) const = default;
};

// Wires a page to a real client, notifier and stores, with the fake panel at the far end. The
// order of the members matters: each is built from those above it, and destruction runs backwards,
// so the page goes before the notifier, the client and the stores it refers to.
class SignInE2E : public ::testing::Test {
 protected:
  SignInE2E() {
    bases_.base = QString::fromStdString(panel_.BaseUrl());
    // Counts the runs of the sign-out hook; the other two hooks stay empty.
    notifier_.setHooks({{}, [this] { ++signedOutHooks_; }, {}});
    // Keeps every error text the state passed through, so a test can tell that a text never
    // showed, even for a moment before another replaced it.
    notifier_.onStateChanged([this](const panel::PanelState& state) {
      if (state.errorText) errors_ << *state.errorText;
    });
    // Answers for the user: it notes the site key and returns verifyAnswer_, which starts as none,
    // like a user who gives up.
    verify_ = std::make_shared<std::function<QCoro::Task<std::optional<QString>>(QString)>>(
        [this](QString siteKey) -> QCoro::Task<std::optional<QString>> {
          verifiedKeys_ << siteKey;
          std::optional<QString> answer = verifyAnswer_;  // co_return moves from what it gets
          co_return answer;
        });
    page_ = std::make_unique<LoginPageState>(
        LoginPageState::Services{notifier_, client_, preferences_,
                                 [this](const QString& text, bool isError) {
                                   toasts_.push_back({text, isError});
                                 },
                                 verify_});
  }
  ~SignInE2E() override {
    // The page goes first, so that requests ending below find its flag off and report nothing to
    // it.
    page_.reset();
    clock_.advance(Millis(60'000));  // requests left stalled time out
    runtime::settleEventLoop();
    // The language is shared by the whole process; a test that ended in English would otherwise
    // change the texts the next one expects.
    shell::setUiLanguage("zh");
  }

  void addAccount(const char* email, const char* password, Json info = {}) {
    Json account = {{"email", email}, {"password", password}};
    // The default argument is a null value, which selects the usual user info. Info that a test
    // passes replaces this whole, it isn't merged: without an "email" member the account has none.
    account["info"] = info.is_null() ? Json{{"email", email}, {"uuid", "uuid-1"}} : info;
    // The subscription token here is the value that the account refresh test expects to see
    // imported.
    account["subscribe"] = {{"plan_id", 1}, {"token", "sub-token"}};
    panel_.AddAccount(account.dump());
  }
  void scriptGuest(const Json& config) {
    // Builds [{"body": {"data": config}}], a list with one answer. Tests load the rules several
    // times after one call, so they count on that answer being repeated.
    panel_.Script("/api/v1/guest/comm/config",
                  Json::array({{{"body", {{"data", config}}}}}).dump());
  }
  // Returns the requests in the order the fake panel lists them. The list covers the whole test,
  // so the counts include earlier attempts, refused ones too.
  std::vector<Json> requestsTo(const std::string& path) {
    std::vector<Json> found;
    for (const Json& request : Json::parse(panel_.Requests())) {
      if (request["path"] == path) found.push_back(request);
    }
    return found;
  }
  // The panel records a body as text, so it takes a parse of its own.
  Json bodyOf(const Json& request) { return Json::parse(request["body"].get<std::string>()); }
  // Looks straight into the secret store, past the client, to see what was really kept. An empty
  // string means no sign-in data.
  std::string heldToken() {
    const auto found = secrets_.values.find("panel_auth_data");
    return found == secrets_.values.end() ? std::string() : found->second;
  }
  std::optional<std::string> lastEmail() {
    return preferences_.instance()->getString(LoginPageState::kLastEmailKey);
  }
  // submitSignIn catches the panel's refusal and ends normally, so a finished task proves little;
  // the status tells whether the sign-in worked.
  bool signIn(const char* email, const char* password) {
    page_->email = email;
    page_->password = password;
    return finish(page_->submitSignIn())->value.has_value() &&
           notifier_.state().status == AuthStatus::loggedIn;
  }

  // QCoreApplication refers to these for as long as it lives, so they come before it.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  runtime::ManualClock clock_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  FixedBase bases_;
  // The client reads the token from credentials_, which stores it in secrets_; this is how
  // heldToken sees what the client sent.
  panel::PanelClient client_{bases_, credentials_, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier notifier_{client_, credentials_, preferences_};
  std::vector<Toast> toasts_;
  QStringList errors_;
  int signedOutHooks_ = 0;
  std::optional<QString> verifyAnswer_;
  QStringList verifiedKeys_;
  LoginPageState::Verify verify_;
  std::unique_ptr<LoginPageState> page_;
};

TEST_F(SignInE2E, SignInCarriesTheTokenAndARefusalShowsThePanelsText) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "right password");
  notifier_.restore();
  ASSERT_EQ(notifier_.state().status, AuthStatus::loggedOut);

  // The spaces are typed on purpose: the request and the remembered address below must come
  // without them.
  page_->email = " user@example.com ";
  page_->password = "wrong password";
  finish(page_->submitSignIn());
  EXPECT_EQ(toasts_.back(), (Toast{"邮箱或密码错误", true}));
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedOut);
  EXPECT_EQ(notifier_.state().errorText, "邮箱或密码错误");
  EXPECT_FALSE(notifier_.state().loading);
  EXPECT_FALSE(page_->busy());
  // A refused address isn't remembered.
  EXPECT_EQ(lastEmail(), std::nullopt);

  // A second tap while the first runs is ignored.
  page_->password = "right password";
  // The task runs up to its first wait before this returns, so the page is busy already on the
  // next line.
  auto first = startTask(page_->submitSignIn());
  EXPECT_TRUE(page_->busy());
  finish(page_->submitSignIn());
  ASSERT_TRUE(runUntil([&] { return first->finished; }));
  // One refused attempt and one accepted; a third request would be the second tap getting through.
  EXPECT_EQ(requestsTo("/api/v1/passport/auth/login").size(), 2u);

  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  EXPECT_FALSE(notifier_.state().loading);
  ASSERT_TRUE(notifier_.state().user);
  EXPECT_EQ(notifier_.state().user->email, "user@example.com");
  const std::string token = heldToken();
  EXPECT_TRUE(token.starts_with("Bearer ")) << token;
  EXPECT_EQ(bodyOf(requestsTo("/api/v1/passport/auth/login").back()),
            (Json{{"email", "user@example.com"}, {"password", "right password"}}));
  const auto info = requestsTo("/api/v1/user/info");
  ASSERT_FALSE(info.empty());
  // The stored data goes into the header unchanged, with its "Bearer " in front.
  EXPECT_EQ(info.back()["headers"]["Authorization"], token);
  EXPECT_EQ(lastEmail(), "user@example.com");
  EXPECT_FALSE(page_->busy());
}

TEST_F(SignInE2E, ALoginAnswerWithoutSignInDataIsRefusedInBothLanguages) {
  ASSERT_TRUE(panel_.Ready());
  // The answer has a "token" but no "auth_data", the member that carries the sign-in data
  // elsewhere in these tests. The one answer serves both rounds.
  panel_.Script("/api/v1/passport/auth/login", R"([{"body": {"data": {"token": "t"}}}])");
  const std::pair<const char*, const char*> languages[] = {
      {"zh", "登录响应缺少凭证，请联系客服"},
      {"en", "The login response carried no credentials, please contact support"}};
  for (const auto& [language, text] : languages) {
    shell::setUiLanguage(language);
    page_->email = "user@example.com";
    page_->password = "password";
    finish(page_->submitSignIn());
    EXPECT_EQ(toasts_.back(), (Toast{text, true}));
    EXPECT_NE(notifier_.state().status, AuthStatus::loggedIn);
    // The refusal must also leave nothing behind in the secret store.
    EXPECT_EQ(heldToken(), "");
  }
}

TEST_F(SignInE2E, APageLeftMidwayShowsNothingButTheAddressIsStillRemembered) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "password");
  // The answers are used in order: the refusal in the first round, the success in the second. Both
  // come 0.3 seconds late, so the page is gone before either arrives.
  panel_.Script("/api/v1/passport/auth/login",
                R"([{"status": 400, "body": {"message": "refused"}, "delay": 0.3},
                    {"delay": 0.3, "body": {"data": {"auth_data": "Bearer a.b.c"}}}])");
  for (const bool succeeds : {false, true}) {
    toasts_.clear();
    page_->email = "user@example.com";
    page_->password = "password";
    auto running = startTask(page_->submitSignIn());
    page_.reset();  // the page goes away while the panel answers
    ASSERT_TRUE(runUntil([&] { return running->finished; }));
    EXPECT_TRUE(toasts_.empty()) << succeeds;
    // The refused round leaves no address; the second one stores it though its page no longer
    // exists.
    EXPECT_EQ(lastEmail().has_value(), succeeds);
    // Each round destroys its page, so the next one, and the checks after the loop, need a new
    // one.
    page_ = std::make_unique<LoginPageState>(
        LoginPageState::Services{notifier_, client_, preferences_,
                                 [this](const QString& text, bool isError) {
                                   toasts_.push_back({text, isError});
                                 },
                                 verify_});
  }

  // The next page starts with the remembered address, unless something was typed already.
  page_->restoreLastEmail();
  EXPECT_EQ(page_->email, "user@example.com");
  page_->email = "typed@example.com";
  page_->restoreLastEmail();
  EXPECT_EQ(page_->email, "typed@example.com");
}

TEST_F(SignInE2E, RegistrationSendsTheFormAndSignsIn) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("someone@example.com", "x");
  // The suffix is compared with the whole domain, ignoring case: "mail.example.com" is refused
  // below and "example.com" passes.
  scriptGuest({{"is_email_verify", 1}, {"email_whitelist_suffix", {"Example.COM"}}});
  page_->switchMode(LoginMode::registration);
  page_->email = "new@mail.example.com";
  page_->password = page_->confirmPassword = "12345678";
  page_->emailCode = " 1234 ";
  // The code is taken from the link and decoded, so "INV%2F1" becomes "INV/1".
  page_->setInviteCode("https://site.test/#/register?code=INV%2F1");
  EXPECT_EQ(page_->inviteCode(), "INV/1");

  finish(page_->submitRegistration());
  // The text repeats the suffix as the panel spells it. The check runs on the page after the rules
  // are loaded, so no registration is sent.
  EXPECT_EQ(toasts_.back(), (Toast{"仅支持以下邮箱注册：Example.COM", true}));
  EXPECT_TRUE(requestsTo("/api/v1/passport/auth/register").empty());

  page_->email = "new@example.com";
  finish(page_->submitRegistration());
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  const auto registered = requestsTo("/api/v1/passport/auth/register");
  ASSERT_EQ(registered.size(), 1u);
  // The whole body is compared: the code lost its spaces, and neither the confirmation nor a
  // verification member is in it.
  EXPECT_EQ(bodyOf(registered[0]), (Json{{"email", "new@example.com"},
                                         {"password", "12345678"},
                                         {"invite_code", "INV/1"},
                                         {"email_code", "1234"}}));
  EXPECT_TRUE(requestsTo("/api/v1/passport/auth/login").empty());  // the answer signed in
  EXPECT_TRUE(heldToken().starts_with("Bearer "));
  EXPECT_EQ(lastEmail(), "new@example.com");
}

TEST_F(SignInE2E, ARegistrationAnswerWithoutSignInDataIsFollowedByALogin) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("later@example.com", "12345678");
  // The answer accepts the registration but carries no sign-in data, so the notifier has to log in
  // with the same address and password. The scripted answer creates no account, which is why one
  // was added above.
  panel_.Script("/api/v1/passport/auth/register", R"([{"body": {"data": true}}])");
  // An empty invite code passes because the panel doesn't insist on one.
  scriptGuest({{"is_invite_force", 0}});
  page_->email = "later@example.com";
  page_->password = page_->confirmPassword = "12345678";
  finish(page_->submitRegistration());
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  const auto logins = requestsTo("/api/v1/passport/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(bodyOf(logins[0]), (Json{{"email", "later@example.com"}, {"password", "12345678"}}));
  // No code was typed and the panel asks for no verification: neither member is sent.
  EXPECT_EQ(bodyOf(requestsTo("/api/v1/passport/auth/register")[0]),
            (Json{{"email", "later@example.com"}, {"password", "12345678"}}));
}

TEST_F(SignInE2E, CodesAndRegistrationGetAVerificationTokenWhenThePanelAsks) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("someone@example.com", "x");
  page_->email = "new@example.com";
  page_->password = page_->confirmPassword = "12345678";

  // Verification on but no site key: both actions stop with the toast and send nothing.
  scriptGuest({{"is_recaptcha", 1}, {"recaptcha_site_key", ""}});
  const Toast noKey{"面板已开启人机验证但未填写 Site Key，请联系客服", true};
  finish(page_->sendEmailCode(false));
  EXPECT_EQ(toasts_.back(), noKey);
  toasts_.clear();
  finish(page_->submitRegistration());
  // The whole list is compared: the registration must say this once, not again from its own
  // failure path.
  EXPECT_EQ(toasts_, std::vector<Toast>{noKey});
  EXPECT_TRUE(requestsTo("/api/v1/passport/comm/sendEmailVerify").empty());
  EXPECT_TRUE(requestsTo("/api/v1/passport/auth/register").empty());

  // The user gives up: nothing is sent and nothing is said.
  scriptGuest({{"is_recaptcha", "1"}, {"recaptcha_site_key", "site-key"}});
  toasts_.clear();
  finish(page_->sendEmailCode(true));
  EXPECT_TRUE(toasts_.empty());
  // One key in the list: the verification ran for this tap but not for the two without a site key.
  // The panel's "1" as text counts as on, like the number.
  EXPECT_EQ(verifiedKeys_, QStringList{"site-key"});
  EXPECT_TRUE(requestsTo("/api/v1/passport/comm/sendEmailVerify").empty());

  verifyAnswer_ = QStringLiteral("captcha-token");
  // This time there is a token, so the code is requested; the flag passed here ends up as
  // "isforget" in the body.
  finish(page_->sendEmailCode(true));
  EXPECT_EQ(toasts_.back(), (Toast{"验证码已发送，请查收邮箱", false}));
  auto sent = requestsTo("/api/v1/passport/comm/sendEmailVerify");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bodyOf(sent[0]), (Json{{"email", "new@example.com"},
                                   {"isforget", true},
                                   {"recaptcha_data", "captcha-token"}}));

  // The button waits 60 seconds; a tap meanwhile sends nothing.
  EXPECT_EQ(page_->countdown(), 60);
  // The button is off because of the countdown alone; the send itself has ended and the page is no
  // longer busy.
  EXPECT_FALSE(page_->codeButtonEnabled());
  finish(page_->sendEmailCode(true));
  EXPECT_EQ(requestsTo("/api/v1/passport/comm/sendEmailVerify").size(), 1u);
  // One second short of the 60, so the button must still be off; the next step reaches the end
  // exactly.
  clock_.advance(Millis(59'000));
  EXPECT_FALSE(page_->codeButtonEnabled());
  clock_.advance(Millis(1'000));
  EXPECT_TRUE(page_->codeButtonEnabled());

  // The countdown holds back codes, not registrations, and the registration asks for a token of
  // its own.
  finish(page_->submitRegistration());
  const auto registered = requestsTo("/api/v1/passport/auth/register");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(bodyOf(registered[0])["recaptcha_data"], "captcha-token");
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
}

TEST_F(SignInE2E, AResetReturnsToSignInWithTheFieldsKept) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "old password");
  page_->switchMode(LoginMode::forgot);
  page_->email = "user@example.com";
  // The space in front is dropped before the code is sent, as the body below shows.
  page_->emailCode = " 9999";
  page_->password = page_->confirmPassword = "new password";
  finish(page_->submitReset());
  EXPECT_EQ(toasts_.back(), (Toast{"密码已重置，请登录", false}));
  EXPECT_EQ(page_->mode(), LoginMode::login);
  EXPECT_EQ(page_->email, "user@example.com");
  EXPECT_EQ(page_->password, "new password");
  EXPECT_NE(notifier_.state().status, AuthStatus::loggedIn);  // not signed in by the reset
  EXPECT_EQ(
      bodyOf(requestsTo("/api/v1/passport/auth/forget")[0]),
      (Json{{"email", "user@example.com"}, {"password", "new password"}, {"email_code", "9999"}}));
  // Nothing is typed between the reset and this sign-in; the kept address and new password are
  // enough.
  finish(page_->submitSignIn());
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
}

TEST_F(SignInE2E, APasswordChangeKeepsThisSessionAndEndsTheOthers) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "old password");
  ASSERT_TRUE(signIn("user@example.com", "old password"));
  const std::string before = heldToken();

  // Another device signed in to the same account.
  platform::secretstore::FakeSecretStore otherSecrets;
  // Shares the preferences but has its own secret store, so the two clients hold different tokens
  // for one account.
  storage::CredentialStore otherCredentials{preferences_, otherSecrets};
  panel::PanelClient other{bases_, otherCredentials, [] { return QStringLiteral("agent"); }};
  ASSERT_TRUE(finish(other.login("user@example.com", "old password"))->value);

  // A wrong old password is a refusal with 400: the session stays, and the depth must be back at
  // zero after a failure as well.
  auto refused = finish(notifier_.changePasswordAndRelogin("not it", "new password"));
  EXPECT_EQ(refused->error, "旧密码有误");
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  EXPECT_EQ(notifier_.passwordChangeDepth(), 0);

  auto changed = finish(notifier_.changePasswordAndRelogin("old password", "new password"));
  EXPECT_EQ(changed->value, true);
  EXPECT_EQ(notifier_.passwordChangeDepth(), 0);
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  // The change is followed by a new login, so the stored data differs from the data before it.
  EXPECT_NE(heldToken(), before);
  EXPECT_TRUE(finish(client_.userInfo())->value);
  // The other client still sends the data from before the change, and the panel no longer accepts
  // it.
  EXPECT_EQ(finish(other.userInfo())->status, 403);
  // The old sign-in data ended during the change, yet the user must not be told that the session
  // expired.
  EXPECT_FALSE(errors_.contains("登录已失效，请重新登录"));
}

TEST_F(SignInE2E, ThePasswordFormChecksLocallyStaysOnARefusalAndClosesOnSuccess) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "old password");
  ASSERT_TRUE(signIn("user@example.com", "old password"));
  QStringList formErrors;
  QStringList pageToasts;
  int closed = 0;
  // The form has two outlets: errors show inside it, while the success text goes to the page,
  // since the form closes then.
  ChangePasswordForm form({notifier_, [&](const QString& text) { formErrors << text; },
                           [&] { ++closed; }, [&](const QString& text) { pageToasts << text; }});

  struct Check {
    const char* next;
    const char* confirmation;
    const char* error;
  };
  // The first password has seven characters, one too few. The second pair differs by a trailing
  // space alone.
  const Check checks[] = {
      {"1234567", "1234567", "新密码至少 8 位"},
      {"new password", "new password ", "两次输入的密码不一致"},  // nothing is trimmed
  };
  for (const Check& c : checks) {
    form.current = "old password";
    form.next = QString::fromUtf8(c.next);
    form.confirmation = QString::fromUtf8(c.confirmation);
    finish(form.submit());
    EXPECT_EQ(formErrors.last(), QString::fromUtf8(c.error));
  }
  // Both mistakes were caught by the form, so the panel saw no request.
  EXPECT_TRUE(requestsTo("/api/v1/user/changePassword").empty());

  form.current = "wrong";
  // These two fields stay filled after the refusal, so the next attempt corrects the old password
  // and nothing else.
  form.next = form.confirmation = "new password";
  finish(form.submit());
  EXPECT_EQ(formErrors.last(), "旧密码有误");
  EXPECT_FALSE(form.saving());
  EXPECT_EQ(closed, 0);

  form.current = "old password";
  auto saving = startTask(form.submit());
  // The flag is up before the first answer arrives, which is what turns the second tap away.
  EXPECT_TRUE(form.saving());
  finish(form.submit());  // a second tap while saving
  ASSERT_TRUE(runUntil([&] { return saving->finished; }));
  // The refused attempt and the successful one; the second tap added nothing.
  EXPECT_EQ(requestsTo("/api/v1/user/changePassword").size(), 2u);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(pageToasts, QStringList{"密码已修改，其他设备已退出登录，本机已用新密码保持登录"});
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedIn);
}

TEST_F(SignInE2E, AnUnauthorizedChangeSignsOutWithThePanelsMessageOnly) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "old password");
  ASSERT_TRUE(signIn("user@example.com", "old password"));
  // The status makes the difference: the 400 for a wrong old password keeps the session, while
  // this 401 ends it.
  panel_.Script("/api/v1/user/changePassword",
                R"([{"status": 401, "body": {"message": "会话已在别处结束"}}])");
  auto refused = finish(notifier_.changePasswordAndRelogin("old password", "new password"));
  EXPECT_EQ(refused->error, "会话已在别处结束");
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedOut);
  EXPECT_EQ(notifier_.state().errorText, "会话已在别处结束");
  // The session-expired hook stayed silent while the change ran.
  EXPECT_FALSE(errors_.contains("登录已失效，请重新登录"));
  EXPECT_EQ(notifier_.passwordChangeDepth(), 0);
  EXPECT_EQ(heldToken(), "");
  // The sign-out hook must run once, although both the change and the session's end pass through
  // here.
  EXPECT_EQ(signedOutHooks_, 1);
}

TEST_F(SignInE2E, AFailedSignInAfterTheChangeSignsOutWithItsText) {
  ASSERT_TRUE(panel_.Ready());
  panel::testing::LogLines log;
  // This info replaces the default and has no e-mail. The first sign-in works, since it uses the
  // typed address, but the login after the change has no address to use.
  addAccount("user@example.com", "old password", Json{{"uuid", "no-email"}});
  ASSERT_TRUE(signIn("user@example.com", "old password"));
  auto changed = finish(notifier_.changePasswordAndRelogin("old password", "new password"));
  // An answer of false, not an error: the password was changed, but this device couldn't stay
  // signed in.
  EXPECT_EQ(changed->value, false);
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedOut);
  EXPECT_EQ(notifier_.state().errorText, "密码已修改，所有设备都已退出登录。请用新密码重新登录");
  EXPECT_EQ(log.count("re-login after password change failed: no email"), 1);
  EXPECT_EQ(heldToken(), "");
  EXPECT_EQ(notifier_.passwordChangeDepth(), 0);
}

TEST_F(SignInE2E, SignOutIsLocalAtOnceAndGivesUpOnASilentPanelAfterSixSeconds) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "password");
  ASSERT_TRUE(signIn("user@example.com", "password"));
  const std::string token = heldToken();
  // Makes sure the cache exists now, so that its absence after the sign-out means something.
  ASSERT_TRUE(secrets_.values.contains("panel_user_cache"));
  // The panel takes the request and never answers, which leaves the limit on the client's side to
  // end the wait.
  panel_.Script("/api/v1/user/removeActiveSession", R"([{"stall": true}])");

  auto out = startTask(notifier_.signOut());
  // The event loop hasn't turned since the start, so all of this must happen before the first wait
  // of signOut.
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedOut);
  EXPECT_EQ(notifier_.state().errorText, std::nullopt);
  EXPECT_EQ(heldToken(), "");
  EXPECT_FALSE(secrets_.values.contains("panel_user_cache"));
  EXPECT_FALSE(secrets_.values.contains("panel_sub_cache_secure"));
  EXPECT_EQ(signedOutHooks_, 1);

  ASSERT_TRUE(runUntil([&] { return !requestsTo("/api/v1/user/removeActiveSession").empty(); }));
  const Json ended = requestsTo("/api/v1/user/removeActiveSession")[0];
  // The store is empty by now, yet the request carries the old data: signOut has to keep it before
  // the clean-up.
  EXPECT_EQ(ended["headers"]["Authorization"], token);
  EXPECT_EQ(bodyOf(ended)["session_id"],
            state::sessionFromAuthData(QString::fromStdString(token))->toStdString());
  clock_.advance(Millis(5'999));
  // The condition never holds; the call just turns the loop for a while, so that an end that came
  // too early would show.
  runUntil([] { return false; }, 100);
  EXPECT_FALSE(out->finished);
  clock_.advance(Millis(1));
  ASSERT_TRUE(runUntil([&] { return out->finished; }));

  // Signed out already: no second clean-up and nothing to end on the panel.
  finish(notifier_.signOut());
  EXPECT_EQ(signedOutHooks_, 1);
  EXPECT_EQ(requestsTo("/api/v1/user/removeActiveSession").size(), 1u);
}

TEST_F(SignInE2E, SignInDataWithoutASessionSkipsTheServerCall) {
  ASSERT_TRUE(panel_.Ready());
  // None of these yields a session. The first has two parts between dots and the second four,
  // where the usual data has three.
  for (const char* data : {"Bearer a.b", "a.b.c.d", "bearer x.eyJpZCI6MX0.y"}) {
    client_.setAuthData(QString::fromLatin1(data));
    // The notifier takes the stored data as it is, so it counts as signed in without asking the
    // panel.
    notifier_.restore();
    ASSERT_EQ(notifier_.state().status, AuthStatus::loggedIn) << data;
    EXPECT_TRUE(finish(notifier_.signOut())->value) << data;
    EXPECT_EQ(heldToken(), "") << data;
  }
  // Covers all three rounds: without a session to name, the sign-out stays local.
  EXPECT_TRUE(requestsTo("/api/v1/user/removeActiveSession").empty());
}

TEST_F(SignInE2E, AccountRefreshImportsWhenSignedInAndReportsAClassifiedFailure) {
  ASSERT_TRUE(panel_.Ready());
  addAccount("user@example.com", "password");
  std::vector<QString> imported;
  int ratesInvalidated = 0;
  // Records the token of each imported subscription and counts the calls that drop the rates, so
  // the test sees how far a refresh got.
  AccountRefresh refresh(
      notifier_,
      std::make_shared<std::function<QCoro::Task<>(const panel::UserSubscription&)>>(
          [&imported](const panel::UserSubscription& subscription) -> QCoro::Task<> {
            imported.push_back(subscription.token);
            co_return;
          }),
      [&] { ++ratesInvalidated; });

  // Signed out: nothing to refresh, nothing imported.
  notifier_.restore();
  // The value has two levels: the outer one is there because the task finished, the inner one is
  // empty because nothing failed.
  EXPECT_EQ(finish(refresh.refreshAccountAndSubscription())->value, kNoFailure);
  EXPECT_TRUE(imported.empty());

  ASSERT_TRUE(signIn("user@example.com", "password"));
  EXPECT_EQ(finish(refresh.refreshAccountAndSubscription())->value, kNoFailure);
  EXPECT_EQ(imported, std::vector<QString>{"sub-token"});
  EXPECT_EQ(ratesInvalidated, 1);
  // With false the panel data is refreshed but nothing is imported, so the count stays at one.
  EXPECT_EQ(finish(refresh.refreshPanelData(false))->value, kNoFailure);
  EXPECT_EQ(imported.size(), 1u);

  // The panel goes away.
  panel::testing::LogLines log;
  // Nobody listens on this port, so each request fails, and FixedBase offers no other address to
  // try.
  bases_.base = QStringLiteral("http://127.0.0.1:") + QString::number(nerovik::testing::FreePort());
  for (const char* language : {"zh", "en"}) {
    shell::setUiLanguage(language);
    const std::optional<QString> text =
        finish(refresh.refreshAccountAndSubscription())->value.value();
    ASSERT_TRUE(text);
    const QString lead = shell::pickText("刷新失败：", "Refresh failed: ");
    ASSERT_TRUE(text->startsWith(lead)) << text->toStdString();
    // The text shown leads back to the error behind it: the registry knows it with the lead
    // included, while the message itself comes without.
    const auto remembered = shell::ErrorRegistry::lookup(*text);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(*text, lead + remembered->message());
  }
  EXPECT_EQ(log.count("error (subscription): "), 2);  // once per failure
  // The import from before is still the only one: a failed refresh imports nothing.
  EXPECT_EQ(imported.size(), 1u);
  EXPECT_TRUE(finish(refresh.refreshPanelData())->value.value().has_value());
}

TEST_F(SignInE2E, PasswordsAndSignInDataNeverReachLogsToastsOrThePreferencesFile) {
  ASSERT_TRUE(panel_.Ready());
  const QStringList passwords = {"Wrong-Pw-5b1e", "First-Pw-8c2d", "Second-Pw-3f9a",
                                 "Reset-Pw-7d4c", "Captcha-Token-1a2b"};
  QStringList signInData;
  // Adds four strings per sign-in. "Bearer a.b.c" gives itself, "a.b.c", the middle part "b" and
  // the session, so a partial leak is found too. With no data held it adds nothing, which the
  // count at the end would reveal.
  const auto keepToken = [&] {
    const QString token = QString::fromStdString(heldToken());
    if (token.isEmpty()) return;
    signInData << token << token.section(' ', 1) << token.section('.', 1, 1);
    signInData << *state::sessionFromAuthData(token);
  };
  // Both captures start before the first password is used, so nothing that is written later
  // escapes them.
  panel::testing::LogLines log;
  panel::testing::DebugOutput debug;
  addAccount("leak@example.com", "First-Pw-8c2d");
  // With verification on, the verification token travels with the code and the registration, and
  // is searched for like a password.
  scriptGuest({{"is_recaptcha", 1}, {"recaptcha_site_key", "site-key"}});
  verifyAnswer_ = QStringLiteral("Captcha-Token-1a2b");
  notifier_.restore();

  // Failures are part of the route: a refused sign-in and a refused change produce the texts and
  // log lines where a password could slip in.
  EXPECT_FALSE(signIn("leak@example.com", "Wrong-Pw-5b1e"));
  ASSERT_TRUE(signIn("leak@example.com", "First-Pw-8c2d"));
  keepToken();
  EXPECT_TRUE(finish(notifier_.changePasswordAndRelogin("Wrong-Pw-5b1e", "Second-Pw-3f9a"))->error);
  EXPECT_EQ(finish(notifier_.changePasswordAndRelogin("First-Pw-8c2d", "Second-Pw-3f9a"))->value,
            true);
  // The change signed in again, so there is new data to look for.
  keepToken();
  ASSERT_TRUE(finish(notifier_.signOut())->value);

  page_->switchMode(LoginMode::forgot);
  page_->emailCode = "1";
  page_->password = page_->confirmPassword = "Reset-Pw-7d4c";
  // The address is still the one that signIn typed into the page.
  finish(page_->sendEmailCode(true));
  finish(page_->submitReset());
  ASSERT_TRUE(signIn("leak@example.com", "Reset-Pw-7d4c"));
  keepToken();
  ASSERT_TRUE(finish(notifier_.signOut())->value);

  page_->switchMode(LoginMode::registration);
  page_->email = "new-leak@example.com";
  page_->password = page_->confirmPassword = "First-Pw-8c2d";
  finish(page_->submitRegistration());
  ASSERT_EQ(notifier_.state().status, AuthStatus::loggedIn);
  keepToken();
  // From here the panel rejects the session, so the refresh goes through the expiry path and its
  // error text joins the search.
  panel_.Script("/api/v1/user/info", R"([{"status": 401, "body": {"message": "expired"}}])");
  finish(notifier_.refresh());  // the session ends from the panel's side
  EXPECT_EQ(notifier_.state().status, AuthStatus::loggedOut);
  ASSERT_EQ(signInData.size(), 16);  // four sign-ins

  QFile preferencesFile(preferences_.preferencesFilePath());
  ASSERT_TRUE(preferencesFile.open(QIODevice::ReadOnly));
  const QString preferences = QString::fromUtf8(preferencesFile.readAll());
  EXPECT_TRUE(preferences.contains("new-leak@example.com"));  // the file was written
  QStringList toasts;
  for (const Toast& toast : toasts_)
    toasts << toast.text;
  // Everything that could show or keep a text, in one string: log, debug output, toasts, the last
  // error and the preferences file.
  const QString everything = log.lines.join('\n') + debug.lines.join('\n') + toasts.join('\n') +
                             notifier_.state().errorText.value_or("") + preferences;
  // The list of passwords also holds the verification token, so one loop covers typed secrets and
  // sign-in data.
  for (const QString& secret : passwords + signInData)
    EXPECT_FALSE(everything.contains(secret)) << secret.toStdString();
}

}  // namespace
}  // namespace nerovik::signin
