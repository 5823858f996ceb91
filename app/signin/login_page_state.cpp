/*
 * Runs the sign-in page's actions as coroutines that may outlive the page. The four form actions
 * share busy_, so one of them shuts out the others until endBusy. Each action copies the alive_
 * pointer before its first wait and looks at the flag before it touches the page again; whatever
 * it needs beyond that point it holds as a local copy or reference. The e-mail code and the
 * registration both pass through obtainVerificationToken, where an empty token means go on and
 * none means stop quietly.
 */
#include "app/signin/login_page_state.h"

#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/shell/app_errors.h"
#include "app/shell/ui_language.h"
#include "app/signin/form_checks.h"
#include "app/storage/preferences_store.h"

namespace nerovik::signin {
namespace {

using shell::pickText;

// Runs whether or not the page still exists, so it takes the store, not the page.
void rememberEmail(storage::PreferencesStore& preferences, const QString& address) {
  const QString trimmed = address.trimmed();
  if (trimmed.isEmpty()) return;
  if (storage::PreferencesFile* file = preferences.instance())
    file->setString(LoginPageState::kLastEmailKey, trimmed.toStdString());
}

}  // namespace

LoginPageState::LoginPageState(Services services) : services_(std::move(services)) {
  countdown_.onChanged([this](int) { changed(); });
}

LoginPageState::~LoginPageState() {
  dispose();
}

// Running coroutines hold the same flag through their own shared pointer, so they can still read
// it after the page is destroyed. The destructor calls this too, so it may run twice.
void LoginPageState::dispose() {
  *alive_ = false;
  countdown_.stop();
}

void LoginPageState::changed() {
  if (changed_) changed_();
}

void LoginPageState::toast(const QString& text, bool isError) {
  if (services_.toast) services_.toast(text, isError);
}

void LoginPageState::setInviteCode(const QString& text) {
  // The comparison comes after the conversion, so pasting a link to the code already held redraws
  // nothing.
  const QString next = inviteCodeFromText(text);
  if (next == inviteCode_) return;
  inviteCode_ = next;
  changed();
}

void LoginPageState::switchMode(LoginMode mode) {
  mode_ = mode;
  changed();
  // A QCoro task starts at once and runs on when its object is dropped, so the form shows without
  // waiting for the rules.
  if (mode == LoginMode::registration) services_.notifier.loadGuestConfig();  // not waited for
}

// True means the caller now holds the flag and must reach endBusy on every path where the page
// still lives.
bool LoginPageState::beginBusy() {
  if (busy_) return false;
  busy_ = true;
  changed();
  return true;
}

void LoginPageState::endBusy() {
  busy_ = false;
  changed();
}

void LoginPageState::reportFailure(const std::exception& failure) {
  const QString text = QString::fromUtf8(failure.what());
  if (dynamic_cast<const shell::PanelApiException*>(&failure)) {
    toast(text, true);  // the panel's own message, unchanged
  } else {
    toast(pickText(QStringLiteral("操作失败："), QStringLiteral("Action failed: ")) + text, true);
  }
}

QCoro::Task<std::optional<QString>> LoginPageState::obtainVerificationToken(bool refreshConfig) {
  const auto alive = alive_;
  panel::PanelNotifier& notifier = services_.notifier;
  if (refreshConfig) {
    auto loading = notifier.loadGuestConfig();
    co_await std::move(loading);
    if (!*alive) co_return std::nullopt;
  }
  const panel::GuestConfig rules = notifier.state().guestConfig;
  if (!rules.isRecaptcha) co_return QString();
  if (rules.recaptchaSiteKey.isEmpty()) {
    toast(pickText(QStringLiteral("面板已开启人机验证但未填写 Site Key，请联系客服"),
                   QStringLiteral("Human verification is enabled but no site key is set, please "
                                  "contact support")),
          true);
    co_return std::nullopt;
  }
  if (!services_.verify || !*services_.verify) co_return std::nullopt;
  // This copy keeps the function object, and the captures its coroutine reads, alive until the
  // verification ends, even if the page goes first.
  const Verify verify = services_.verify;
  auto verifying = (*verify)(rules.recaptchaSiteKey);
  co_return co_await std::move(verifying);
}

QCoro::Task<> LoginPageState::sendEmailCode(bool isForget) {
  if (auto problem = emailProblem(email)) {
    toast(*problem, true);
    co_return;
  }
  // The countdown is asked first. The other way round, a tap during the countdown would take the
  // busy flag and return without giving it back.
  if (countdown_.running() || !beginBusy()) co_return;
  const auto alive = alive_;
  panel::PanelClient& client = services_.client;
  // The field may be edited while the verification is open; the code goes to the address that was
  // checked.
  const QString address = email;
  try {
    auto obtaining = obtainVerificationToken();
    const std::optional<QString> token = co_await std::move(obtaining);
    if (!*alive) co_return;
    if (token) {
      auto sending = client.sendEmailCode(address, isForget, *token);
      co_await std::move(sending);
      if (!*alive) co_return;
      toast(pickText(QStringLiteral("验证码已发送，请查收邮箱"),
                     QStringLiteral("Verification code sent, please check your inbox")),
            false);
      // The wait starts after the panel accepted the request, so a failure leaves the button
      // usable at once.
      countdown_.restart();
    }
  } catch (const std::exception& failure) {
    if (!*alive) co_return;
    reportFailure(failure);
  }
  endBusy();
}

QCoro::Task<> LoginPageState::submitSignIn() {
  if (auto problem = signInProblem(email, password)) {
    toast(*problem, true);
    co_return;
  }
  if (!beginBusy()) co_return;
  const auto alive = alive_;
  storage::PreferencesStore& preferences = services_.preferences;
  const QString address = email;
  try {
    auto signingIn = services_.notifier.signIn(address, password);
    co_await std::move(signingIn);
    // Comes before any look at the flag: the sign-in succeeded, so the address is kept even when
    // the page is gone. That is why the store and the address are locals.
    rememberEmail(preferences, address);
  } catch (const std::exception& failure) {
    if (!*alive) co_return;
    reportFailure(failure);
  }
  if (*alive) endBusy();
}

QCoro::Task<> LoginPageState::submitRegistration() {
  if (auto problem = emailProblem(email)) {
    toast(*problem, true);
    co_return;
  }
  if (!beginBusy()) co_return;
  const auto alive = alive_;
  storage::PreferencesStore& preferences = services_.preferences;
  panel::PanelNotifier& notifier = services_.notifier;
  try {
    auto loading = notifier.loadGuestConfig();  // the panel may have changed its rules
    co_await std::move(loading);
    if (!*alive) co_return;
    setInviteCode(inviteCode_);
    // A snapshot: what is checked here is what gets sent, whatever is typed while the verification
    // is open.
    const RegistrationForm form{email, password, confirmPassword, inviteCode_, emailCode};
    if (auto problem = registrationProblem(form, notifier.state().guestConfig)) {
      toast(*problem, true);
    } else {
      // The rules were loaded a moment ago, so they aren't fetched a second time.
      auto obtaining = obtainVerificationToken(/*refreshConfig=*/false);
      const std::optional<QString> token = co_await std::move(obtaining);
      if (!*alive) co_return;
      if (token) {
        auto registering = notifier.registerAndSignIn(form.email, form.emailCode, form.inviteCode,
                                                      form.password, *token);
        co_await std::move(registering);
        rememberEmail(preferences, form.email);
      }
    }
  } catch (const std::exception& failure) {
    if (!*alive) co_return;
    reportFailure(failure);
  }
  if (*alive) endBusy();
}

QCoro::Task<> LoginPageState::submitReset() {
  if (auto problem = resetProblem(email, emailCode, password, confirmPassword)) {
    toast(*problem, true);
    co_return;
  }
  if (!beginBusy()) co_return;
  const auto alive = alive_;
  try {
    auto resetting = services_.client.resetPassword(email, emailCode, password);
    co_await std::move(resetting);
    if (!*alive) co_return;
    toast(pickText(QStringLiteral("密码已重置，请登录"),
                   QStringLiteral("Password reset, please sign in")),
          false);
    switchMode(LoginMode::login);  // the address and the new password stay for the sign-in
  } catch (const std::exception& failure) {
    if (!*alive) co_return;
    reportFailure(failure);
  }
  endBusy();
}

void LoginPageState::saveLastEmail(const QString& address) {
  rememberEmail(services_.preferences, address);
}

void LoginPageState::restoreLastEmail() {
  storage::PreferencesFile* file = services_.preferences.instance();
  if (!file) return;
  const QString remembered =
      QString::fromStdString(file->getString(kLastEmailKey).value_or(std::string()));
  // A typed address wins over the remembered one. An absent value and an empty one are treated
  // alike.
  if (!mounted() || remembered.isEmpty() || !email.isEmpty()) return;
  email = remembered;
  changed();
}

}  // namespace nerovik::signin
