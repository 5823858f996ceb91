#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/panel/panel_state.h"
#include "app/runtime/clock.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::panel {

class PanelClient;

// Keeps the panel session state: restores it from the caches at start, refreshes it from the
// panel, caches the user and the subscription (both in the secure store: the user's uuid is
// commonly the proxy password, the subscription holds its address and token) and resets it on
// sign-out. A generation counter drops refreshes that end after a sign-out.
class PanelNotifier {
 public:
  static constexpr const char* kUserCacheKey = "panel_user_cache";
  static constexpr const char* kSubscriptionCacheKey = "panel_sub_cache_secure";
  static constexpr const char* kLegacySubscriptionKey = "panel_sub_cache";

  struct Hooks {
    // After a refresh, with the new subscription (the official sync).
    std::function<void(const UserSubscription&)> onSubscriptionRefreshed;
    // After a sign-out from a signed-in state.
    std::function<void()> onSignedOut;
    // At start-up, with the cached subscription's token (the download client's).
    std::function<void(const QString&)> onSubscriptionTokenRestored;
  };

  // Installs the client's session-expired hook.
  PanelNotifier(PanelClient& client, storage::CredentialStore& credentials,
                storage::PreferencesStore& preferences);
  ~PanelNotifier();
  PanelNotifier(const PanelNotifier&) = delete;
  PanelNotifier& operator=(const PanelNotifier&) = delete;

  const PanelState& state() const { return state_; }
  // Called with every new state.
  void onStateChanged(std::function<void(const PanelState&)> listener);
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // Signs in with the panel, then refreshes the session (not silently). A failure becomes the
  // error text and passes on.
  QCoro::Task<> signIn(QString email, QString password);
  // Registers, signs in with the same e-mail and password when the registration answer carried
  // no sign-in, then refreshes like signIn.
  QCoro::Task<> registerAndSignIn(QString email, QString emailCode, QString inviteCode,
                                  QString password, QString recaptchaToken);
  // Changes the password (which ends every session on the panel) and signs this installation
  // in again with the new one. False when the change went through but the new sign-in did not:
  // the user is then signed out with a message saying so. A refused change passes its failure
  // on (a 401 or 403 signs out with the panel's message first).
  QCoro::Task<bool> changePasswordAndRelogin(QString current, QString next);
  // Signs out here at once and asks the panel to end the session, waiting for that at most
  // kLogoutWait; the panel's answer or silence changes nothing.
  QCoro::Task<> signOut();
  static constexpr runtime::Millis kLogoutWait{6'000};

  // Does nothing when signed out. A silent refresh joins one in flight and never throws.
  QCoro::Task<> refresh(bool silent = false);
  QCoro::Task<> refreshIfStale(runtime::Millis maxAge = runtime::Millis(180'000));
  void resetToLoggedOut(std::optional<QString> errorText = std::nullopt);
  // Replaces the given reminder values (a switch changes them before the panel is asked);
  // every watcher sees the change at once.
  void setReminders(std::optional<bool> remindExpire, std::optional<bool> remindTraffic);
  // The error text has been shown (the sign-in page shows a pending one once).
  void clearError() { setState(state_.copyWith({.clearError = true})); }
  // The start-up restore: the token, the cached records, then a silent refresh in the
  // background.
  void restore();
  void setGuestConfig(const GuestConfig& config);
  // Reads the panel's public settings (no sign-in needed); a failure is logged and changes
  // nothing.
  QCoro::Task<> loadGuestConfig();

  // The password change holds this while it runs: a 401 then does not sign the user out.
  void enterPasswordChange() { ++passwordChangeDepth_; }
  void leavePasswordChange() { --passwordChangeDepth_; }
  int passwordChangeDepth() const { return passwordChangeDepth_; }

 private:
  struct Flight;
  // What registering asks besides the e-mail and password.
  struct Registration {
    QString emailCode;
    QString inviteCode;
    QString recaptchaToken;
  };
  // signIn, with the account registered first when `registration` is given (its answer may
  // already carry the sign-in).
  QCoro::Task<> openSession(QString email, QString password,
                            std::optional<Registration> registration);
  QCoro::Task<> refreshBody(bool silent);
  // After a successful login: signed in, then the account's data loaded.
  QCoro::Task<> enterSession();
  // A failed sign-in or registration: the form stops loading and shows the failure's text.
  void showSignInFailure(const std::exception& failure);
  void setState(PanelState next);
  void writeCaches(const PanelUser& user, const UserSubscription& subscription);
  std::optional<std::string> readSecure(const char* key);

  PanelClient& client_;
  storage::CredentialStore& credentials_;
  storage::PreferencesStore& preferences_;
  PanelState state_;
  Hooks hooks_;
  std::vector<std::function<void(const PanelState&)>> listeners_;
  std::optional<runtime::Millis> lastRefresh_;
  std::shared_ptr<Flight> inFlight_;
  int generation_ = 0;
  int passwordChangeDepth_ = 0;
};

}  // namespace nerovik::panel
