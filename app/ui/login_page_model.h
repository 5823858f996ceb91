#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <memory>

#include "app/panel/panel_fwd.h"
#include "app/storage/storage_fwd.h"
#include "app/ui/verification_dialog_model.h"

namespace nerovik::signin {
class LoginPageState;
}

namespace nerovik::ui {

class Toasts;

// The sign-in page's model: each shown page gets a fresh sign-in state (fields, mode, busy
// flag, code countdown) that goes away with the page; the panel's visitor rules and the site
// address come from the app's services. Failures and confirmations go to the toast.
class LoginPageModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  // 0 sign in, 1 sign up, 2 recover password.
  Q_PROPERTY(int mode READ mode NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(int countdown READ countdown NOTIFY changed)
  Q_PROPERTY(bool codeButtonEnabled READ codeButtonEnabled NOTIFY changed)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
  Q_PROPERTY(QString emailCode READ emailCode WRITE setEmailCode NOTIFY changed)
  // Writing a pasted registration link keeps only its code.
  Q_PROPERTY(QString inviteCode READ inviteCode WRITE setInviteCode NOTIFY changed)
  Q_PROPERTY(bool obscurePassword READ obscurePassword WRITE setObscurePassword NOTIFY changed)
  // The panel's visitor rules.
  Q_PROPERTY(bool emailVerify READ emailVerify NOTIFY rulesChanged)
  Q_PROPERTY(bool inviteForce READ inviteForce NOTIFY rulesChanged)
  Q_PROPERTY(bool recaptcha READ recaptcha NOTIFY rulesChanged)
  Q_PROPERTY(QString appDescription READ appDescription NOTIFY rulesChanged)
  Q_PROPERTY(QString tosUrl READ tosUrl NOTIFY rulesChanged)
  Q_PROPERTY(QString siteUrl READ siteUrl NOTIFY rulesChanged)
  Q_PROPERTY(VerificationDialogModel* verification READ verification CONSTANT)

 public:
  struct Services {
    panel::PanelNotifier& notifier;
    panel::PanelClient& client;
    storage::PreferencesStore& preferences;
    // The site address's first source; none: the panel's, else the built-in one.
    panel::RemoteConfigService* remoteConfig = nullptr;
  };

  explicit LoginPageModel(Toasts& toasts, QObject* parent = nullptr);
  ~LoginPageModel() override;

  // Until attached, the page shows its forms and its actions do nothing.
  void attach(Services services);

  // The page was shown: a new state, the remembered address, and the reason a session ended
  // (once).
  Q_INVOKABLE void open();
  // The page went away: its state and a waiting verification end.
  Q_INVOKABLE void close();

  Q_INVOKABLE void switchMode(int mode);
  Q_INVOKABLE void sendEmailCode(bool isForget);
  Q_INVOKABLE void submitSignIn();
  Q_INVOKABLE void submitRegistration();
  Q_INVOKABLE void submitReset();
  // Every change of the sign-in e-mail field: a subscription address typed there is warned
  // about, once per page.
  Q_INVOKABLE void signInEmailEdited(const QString& text);
  // Opens an http or https address with a host; anything else does nothing.
  Q_INVOKABLE bool openLink(const QString& url);

  int mode() const;
  bool busy() const;
  int countdown() const;
  bool codeButtonEnabled() const;
  QString email() const;
  QString password() const;
  QString confirmPassword() const;
  QString emailCode() const;
  QString inviteCode() const;
  bool obscurePassword() const;
  void setEmail(const QString& text);
  void setPassword(const QString& text);
  void setConfirmPassword(const QString& text);
  void setEmailCode(const QString& text);
  void setInviteCode(const QString& text);
  void setObscurePassword(bool obscure);

  bool emailVerify() const;
  bool inviteForce() const;
  bool recaptcha() const;
  QString appDescription() const;
  QString tosUrl() const;
  QString siteUrl() const;
  VerificationDialogModel* verification() { return &verification_; }

 signals:
  void changed();
  void rulesChanged();

 private:
  void showPendingError();

  Toasts& toasts_;
  VerificationDialogModel verification_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<signin::LoginPageState> state_;
  bool subscriptionLinkWarned_ = false;
};

}  // namespace nerovik::ui
