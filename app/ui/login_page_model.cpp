/*
 * Joins the sign-in page to two sources with different lifetimes. The services, set by attach(),
 * last as long as the model and supply the visitor rules, announced by rulesChanged. The state,
 * made by open() and dropped by close(), holds the fields and runs the actions, announced by
 * changed. Either may be absent, so the getters fall back to defaults and the actions are skipped
 * without a state. attach() has to come before open(), which otherwise makes no state.
 */
#include "app/ui/login_page_model.h"

#include <QTimer>

#include "app/panel/panel_notifier.h"
#include "app/panel/remote_config_service.h"
#include "app/shell/external_url.h"
#include "app/shell/ui_language.h"
#include "app/signin/login_page_state.h"
#include "app/state/panel_site_url.h"
#include "app/ui/toasts.h"

namespace nerovik::ui {
namespace {

// The fields are written on every keystroke; `changed` only when the value differs, so that
// the field's own binding does not move the caret.
bool assign(QString& field, const QString& text) {
  if (field == text) return false;
  field = text;
  return true;
}

}  // namespace

LoginPageModel::LoginPageModel(Toasts& toasts, QObject* parent)
    : QObject(parent), toasts_(toasts), verification_(this) {}

LoginPageModel::~LoginPageModel() {
  close();
}

void LoginPageModel::attach(Services services) {
  // Services consists of references and a pointer, so this copy owns nothing and the services
  // themselves must outlive the model.
  services_ = std::make_unique<Services>(services);
  // The notifier reports other changes too, such as errors, so the closure keeps the rules it last
  // announced and stays quiet while they are equal. It starts from the current rules because the
  // emit at the end of attach() covers those.
  services.notifier.onStateChanged([this, shown = services.notifier.state().guestConfig](
                                       const panel::PanelState& state) mutable {
    if (state.guestConfig == shown) return;
    shown = state.guestConfig;
    emit rulesChanged();
  });
  if (services.remoteConfig)
    services.remoteConfig->onUpdate([this](const panel::RemoteConfig&) { emit rulesChanged(); });
  // Bindings that were read before attaching hold empty defaults and must be read again.
  emit rulesChanged();
}

void LoginPageModel::open() {
  // Also covers a page opened twice without a close: the old state and its waiting verification
  // end before new ones are made.
  close();
  subscriptionLinkWarned_ = false;
  if (!services_) return;
  // The check runs in this model's dialog, which is declared before the state and so is destroyed
  // after it.
  auto verify = std::make_shared<std::function<QCoro::Task<std::optional<QString>>(QString)>>(
      [this](QString siteKey) { return verification_.run(std::move(siteKey)); });
  state_ = std::make_unique<signin::LoginPageState>(signin::LoginPageState::Services{
      services_->notifier, services_->client, services_->preferences,
      [this](const QString& text, bool isError) { toasts_.show(text, isError); },
      std::move(verify)});
  // Registered before the remembered address is restored, so that a change reported by that step
  // is not lost.
  state_->onChanged([this] { emit changed(); });
  state_->restoreLastEmail();
  emit changed();
  // After the page's first frame, like any toast of the page.
  QTimer::singleShot(0, this, [this] { showPendingError(); });
}

// Runs from a zero timer, so the page may have closed in the meantime. It then returns before
// clearing, which leaves the error for the next open(). Clearing after the toast keeps a later
// page from showing it again.
void LoginPageModel::showPendingError() {
  if (!state_ || !services_) return;
  const std::optional<QString> pending = services_->notifier.state().errorText;
  if (!pending || pending->isEmpty()) return;
  toasts_.show(*pending, true);
  services_->notifier.clearError();
}

void LoginPageModel::close() {
  // Cancelled ahead of the state check, so it happens even without a state, and while a state
  // waiting for the answer still exists.
  verification_.cancel();
  if (!state_) return;
  state_->dispose();
  state_.reset();
  // The getters have just fallen back to their defaults, for example an empty e-mail and mode 0.
  emit changed();
}

void LoginPageModel::switchMode(int mode) {
  // The number comes from QML, so it is checked before the cast: 3 or -1 would name no mode.
  if (!state_ || mode < 0 || mode > 2) return;
  state_->switchMode(static_cast<signin::LoginMode>(mode));
}

void LoginPageModel::sendEmailCode(bool isForget) {
  if (state_) state_->sendEmailCode(isForget);
}

void LoginPageModel::submitSignIn() {
  if (state_) state_->submitSignIn();
}

void LoginPageModel::submitRegistration() {
  if (state_) state_->submitRegistration();
}

void LoginPageModel::submitReset() {
  if (state_) state_->submitReset();
}

void LoginPageModel::signInEmailEdited(const QString& text) {
  setEmail(text);
  const QString typed = text.trimmed().toLower();
  if (subscriptionLinkWarned_ ||
      !(typed.startsWith(QLatin1String("http://")) || typed.startsWith(QLatin1String("https://"))))
    return;
  subscriptionLinkWarned_ = true;
  toasts_.show(
      shell::pickText(
          QStringLiteral("官方客户端不使用订阅链接，请直接用账号登录，登录后自动获取线路。"),
          QStringLiteral("The official client does not use subscription links. Sign in "
                         "with your account and the lines are loaded automatically.")),
      true);
}

bool LoginPageModel::openLink(const QString& url) {
  return shell::openUrlText(url);
}

int LoginPageModel::mode() const {
  return state_ ? static_cast<int>(state_->mode()) : 0;
}

bool LoginPageModel::busy() const {
  return state_ && state_->busy();
}

int LoginPageModel::countdown() const {
  return state_ ? state_->countdown() : 0;
}

bool LoginPageModel::codeButtonEnabled() const {
  return state_ && state_->codeButtonEnabled();
}

QString LoginPageModel::email() const {
  return state_ ? state_->email : QString();
}

QString LoginPageModel::password() const {
  return state_ ? state_->password : QString();
}

QString LoginPageModel::confirmPassword() const {
  return state_ ? state_->confirmPassword : QString();
}

QString LoginPageModel::emailCode() const {
  return state_ ? state_->emailCode : QString();
}

QString LoginPageModel::inviteCode() const {
  return state_ ? state_->inviteCode() : QString();
}

bool LoginPageModel::obscurePassword() const {
  // Without a state the password counts as hidden, so the field does not start out in clear text.
  return !state_ || state_->obscurePassword;
}

void LoginPageModel::setEmail(const QString& text) {
  if (state_ && assign(state_->email, text)) emit changed();
}

void LoginPageModel::setPassword(const QString& text) {
  if (state_ && assign(state_->password, text)) emit changed();
}

void LoginPageModel::setConfirmPassword(const QString& text) {
  if (state_ && assign(state_->confirmPassword, text)) emit changed();
}

void LoginPageModel::setEmailCode(const QString& text) {
  if (state_ && assign(state_->emailCode, text)) emit changed();
}

void LoginPageModel::setInviteCode(const QString& text) {
  if (!state_) return;
  // With "AB12" stored, pasting a link that carries AB12 leaves the code unchanged. The field
  // would go on showing the link, so this case needs its own signal.
  const QString before = state_->inviteCode();
  state_->setInviteCode(text);
  // A link reduced to its code writes the code back into the field (the state reports it); a
  // plain edit only keeps the field's text.
  if (state_->inviteCode() == before && text != before) emit changed();
}

void LoginPageModel::setObscurePassword(bool obscure) {
  if (!state_ || state_->obscurePassword == obscure) return;
  state_->obscurePassword = obscure;
  emit changed();
}

bool LoginPageModel::emailVerify() const {
  return services_ && services_->notifier.state().guestConfig.isEmailVerify;
}

bool LoginPageModel::inviteForce() const {
  return services_ && services_->notifier.state().guestConfig.isInviteForce;
}

bool LoginPageModel::recaptcha() const {
  return services_ && services_->notifier.state().guestConfig.isRecaptcha;
}

QString LoginPageModel::appDescription() const {
  return services_ ? services_->notifier.state().guestConfig.appDescription : QString();
}

QString LoginPageModel::tosUrl() const {
  return services_ ? services_->notifier.state().guestConfig.tosUrl : QString();
}

QString LoginPageModel::siteUrl() const {
  QString configured;
  QString guestUrl;
  if (services_) {
    // A remote config service may be present and still hold nothing; the configured address then
    // stays empty and the panel's own is the next choice.
    if (services_->remoteConfig && services_->remoteConfig->held())
      configured = services_->remoteConfig->held()->siteUrl;
    guestUrl = services_->notifier.state().guestConfig.appUrl;
  }
  return state::panelSiteUrl(configured, guestUrl);
}

}  // namespace nerovik::ui
