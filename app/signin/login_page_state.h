#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/panel_fwd.h"
#include "app/signin/code_countdown.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::signin {

enum class LoginMode { login, registration, forgot };

// The sign-in page's state and its actions: sign in, register, reset the password, send the
// e-mail code. Each action checks the form, runs one at a time (a tap while one runs is
// ignored), and reports through the toast sink. The page owns it; once the page is gone
// (dispose, or destruction) running actions stop touching it and show nothing.
class LoginPageState {
 public:
  // The human verification: a token, or none when the user gave up.
  using Verify = std::shared_ptr<std::function<QCoro::Task<std::optional<QString>>(QString)>>;

  struct Services {
    panel::PanelNotifier& notifier;
    panel::PanelClient& client;
    storage::PreferencesStore& preferences;
    std::function<void(const QString& text, bool isError)> toast;
    Verify verify;
  };

  // The remembered address of the last sign-in or registration.
  static constexpr const char* kLastEmailKey = "nv.login.last_email";

  explicit LoginPageState(Services services);
  ~LoginPageState();
  LoginPageState(const LoginPageState&) = delete;
  LoginPageState& operator=(const LoginPageState&) = delete;

  // The form fields, written by the page.
  QString email;
  QString password;
  QString confirmPassword;
  QString emailCode;
  bool obscurePassword = true;

  const QString& inviteCode() const { return inviteCode_; }
  // A pasted registration link becomes its code (inviteCodeFromText).
  void setInviteCode(const QString& text);

  LoginMode mode() const { return mode_; }
  bool busy() const { return busy_; }
  int countdown() const { return countdown_.seconds(); }
  bool codeButtonEnabled() const { return !busy_ && !countdown_.running(); }
  // Called after every change the page draws (mode, busy, countdown, fields set by actions).
  void onChanged(std::function<void()> listener) { changed_ = std::move(listener); }

  // Shows another form; the registration form loads the panel's rules again.
  void switchMode(LoginMode mode);
  QCoro::Task<> sendEmailCode(bool isForget);
  QCoro::Task<> submitSignIn();
  QCoro::Task<> submitRegistration();
  QCoro::Task<> submitReset();
  // "" when the panel asks for no verification; none when it cannot run or the user gave up.
  QCoro::Task<std::optional<QString>> obtainVerificationToken(bool refreshConfig = true);

  void saveLastEmail(const QString& address);
  // Puts the remembered address into an empty e-mail field.
  void restoreLastEmail();

  // The page went away.
  void dispose();
  bool mounted() const { return *alive_; }

 private:
  bool beginBusy();
  void endBusy();
  void reportFailure(const std::exception& failure);
  void toast(const QString& text, bool isError);
  void changed();

  Services services_;
  LoginMode mode_ = LoginMode::login;
  QString inviteCode_;
  bool busy_ = false;
  CodeCountdown countdown_;
  std::function<void()> changed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::signin
