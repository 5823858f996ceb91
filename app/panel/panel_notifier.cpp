#include "app/panel/panel_notifier.h"

#include <nlohmann/json.hpp>

#include "app/panel/panel_client.h"
#include "app/runtime/event.h"
#include "app/runtime/with_timeout.h"
#include "app/shell/app_errors.h"
#include "app/shell/app_log.h"
#include "app/shell/ui_language.h"
#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"

namespace nerovik::panel {

using records::AuthStatus;

struct PanelNotifier::Flight {
  runtime::Event done;
  std::exception_ptr error;
};

PanelNotifier::PanelNotifier(PanelClient& client, storage::CredentialStore& credentials,
                             storage::PreferencesStore& preferences)
    : client_(client), credentials_(credentials), preferences_(preferences) {
  client_.setSessionExpiredHook([this] {
    if (state_.status == AuthStatus::loggedIn && passwordChangeDepth_ == 0) {
      resetToLoggedOut(
          shell::pickText(QStringLiteral("登录已失效，请重新登录"),
                          QStringLiteral("Your session has expired, please sign in again")));
    }
  });
}

PanelNotifier::~PanelNotifier() {
  client_.setSessionExpiredHook({});
}

void PanelNotifier::onStateChanged(std::function<void(const PanelState&)> listener) {
  listeners_.push_back(std::move(listener));
}

void PanelNotifier::setReminders(std::optional<bool> remindExpire,
                                 std::optional<bool> remindTraffic) {
  UserReminders reminders = state_.reminders;
  if (remindExpire) reminders.remindExpire = *remindExpire;
  if (remindTraffic) reminders.remindTraffic = *remindTraffic;
  setState(state_.copyWith({.reminders = reminders}));
}

void PanelNotifier::setState(PanelState next) {
  if (next == state_) return;
  state_ = std::move(next);
  for (const auto& listener : listeners_)
    listener(state_);
}

void PanelNotifier::setGuestConfig(const GuestConfig& config) {
  setState(state_.copyWith({.guestConfig = config}));
}

std::optional<std::string> PanelNotifier::readSecure(const char* key) {
  try {
    return credentials_.read(key);
  } catch (const std::exception&) {
    return std::nullopt;  // a damaged or unreachable cache counts as absent
  }
}

void PanelNotifier::writeCaches(const PanelUser& user, const UserSubscription& subscription) {
  try {
    credentials_.write(user.toJson().dump(), kUserCacheKey);
    credentials_.write(subscription.toJson().dump(), kSubscriptionCacheKey);
  } catch (const std::exception&) {
    // Caches only speed up the next start.
  }
}

void PanelNotifier::restore() {
  client_.loadAuthData();
  std::optional<PanelUser> user;
  std::optional<UserSubscription> subscription;
  try {
    if (auto text = readSecure(kUserCacheKey))
      user = PanelUser::fromJson(nlohmann::ordered_json::parse(*text));
  } catch (const std::exception&) {
    user.reset();
  }
  if (storage::PreferencesFile* file = preferences_.instance())
    file->remove(kLegacySubscriptionKey);
  try {
    auto text = readSecure(kSubscriptionCacheKey);
    if (text && !text->empty())
      subscription = UserSubscription::fromJson(nlohmann::ordered_json::parse(*text));
  } catch (const std::exception&) {
    subscription.reset();
  }
  if (client_.isSignedIn()) {
    if (subscription && hooks_.onSubscriptionTokenRestored)
      hooks_.onSubscriptionTokenRestored(subscription->token);
    setState(state_.copyWith(
        {.status = AuthStatus::loggedIn, .user = user, .subscription = subscription}));
    refresh(true);  // in the background
  } else {
    setState(state_.copyWith({.status = AuthStatus::loggedOut}));
  }
  loadGuestConfig();  // in the background
}

QCoro::Task<> PanelNotifier::loadGuestConfig() {
  try {
    auto task = client_.getJson(QStringLiteral("/api/v1/guest/comm/config"), {}, false);
    const nlohmann::ordered_json answer = co_await std::move(task);
    setGuestConfig(GuestConfig::fromJson(answer));
  } catch (const std::exception& failure) {
    shell::AppLog::log(QStringLiteral("guest config failed: ") + QString::fromUtf8(failure.what()));
  }
}

QCoro::Task<> PanelNotifier::signIn(QString email, QString password) {
  return openSession(std::move(email), std::move(password), std::nullopt);
}

QCoro::Task<> PanelNotifier::registerAndSignIn(QString email, QString emailCode, QString inviteCode,
                                               QString password, QString recaptchaToken) {
  return openSession(
      std::move(email), std::move(password),
      Registration{std::move(emailCode), std::move(inviteCode), std::move(recaptchaToken)});
}

QCoro::Task<> PanelNotifier::openSession(QString email, QString password,
                                         std::optional<Registration> registration) {
  setState(state_.copyWith({.loading = true, .clearError = true}));
  try {
    if (registration) {
      auto registering = client_.registerAccount(email, std::move(registration->emailCode),
                                                 std::move(registration->inviteCode), password,
                                                 std::move(registration->recaptchaToken));
      co_await std::move(registering);
    }
    if (!registration || !client_.isSignedIn()) {
      auto login = client_.login(std::move(email), std::move(password));
      co_await std::move(login);
    }
    auto entering = enterSession();
    co_await std::move(entering);
  } catch (const std::exception& failure) {
    showSignInFailure(failure);
    throw;
  }
}

QCoro::Task<> PanelNotifier::enterSession() {
  setState(state_.copyWith({.status = records::AuthStatus::loggedIn}));
  auto refreshing = refresh(/*silent=*/false);
  co_await std::move(refreshing);
}

void PanelNotifier::showSignInFailure(const std::exception& failure) {
  setState(state_.copyWith({.loading = false, .errorText = QString::fromUtf8(failure.what())}));
}

namespace {

// The password change's own guard: the depth goes down on every way out.
struct PasswordChangeScope {
  explicit PasswordChangeScope(PanelNotifier& notifier) : notifier(notifier) {
    notifier.enterPasswordChange();
  }
  ~PasswordChangeScope() { notifier.leavePasswordChange(); }
  PanelNotifier& notifier;
};

QCoro::Task<bool> completionOf(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

}  // namespace

QCoro::Task<bool> PanelNotifier::changePasswordAndRelogin(QString current, QString next) {
  const QString email = state_.user ? state_.user->email : QString();
  std::optional<QString> failure;
  {
    PasswordChangeScope scope(*this);
    try {
      auto changing = client_.changePassword(std::move(current), next);
      co_await std::move(changing);
    } catch (const shell::PanelApiException& refused) {
      const auto status = refused.statusCode();
      if (status == 401 || status == 403) resetToLoggedOut(QString::fromUtf8(refused.what()));
      throw;
    }
    try {
      if (email.isEmpty()) throw std::runtime_error("no email");
      auto login = client_.login(email, std::move(next));
      co_await std::move(login);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    if (failure) {
      shell::AppLog::log(QStringLiteral("re-login after password change failed: ") + *failure);
      client_.clearAuthData();
      resetToLoggedOut(shell::pickText(
          QStringLiteral("密码已修改，所有设备都已退出登录。请用新密码重新登录"),
          QStringLiteral("Password changed and every device was signed out. Please sign in with "
                         "the new password.")));
    }
  }
  if (failure) co_return false;
  refresh(/*silent=*/true);  // in the background
  co_return true;
}

QCoro::Task<> PanelNotifier::signOut() {
  auto logout = completionOf(client_.logout());
  resetToLoggedOut();
  auto bounded = runtime::withTimeout(std::move(logout), kLogoutWait, false);
  co_await std::move(bounded);
}

QCoro::Task<> PanelNotifier::refresh(bool silent) {
  if (!client_.isSignedIn()) co_return;
  if (silent && inFlight_) {
    auto flight = inFlight_;
    co_await flight->done.wait();
    co_return;  // a silent caller never sees the failure
  }
  auto flight = std::make_shared<Flight>();
  inFlight_ = flight;
  try {
    auto body = refreshBody(silent);
    co_await std::move(body);
  } catch (...) {
    flight->error = std::current_exception();
  }
  if (inFlight_ == flight) inFlight_.reset();
  flight->done.set();
  if (flight->error) std::rethrow_exception(flight->error);
}

QCoro::Task<> PanelNotifier::refreshBody(bool silent) {
  const int generation = generation_;
  const auto current = [this, generation] {
    return generation == generation_ && client_.isSignedIn();
  };
  if (!silent) setState(state_.copyWith({.loading = true, .clearError = true}));
  try {
    auto infoTask = client_.userInfo();
    auto subscriptionTask = client_.getSubscribe();
    const nlohmann::ordered_json info = co_await std::move(infoTask);
    const nlohmann::ordered_json subscriptionJson = co_await std::move(subscriptionTask);
    if (!current()) co_return;
    const PanelUser user = PanelUser::fromJson(info);
    const UserSubscription subscription = UserSubscription::fromJson(subscriptionJson);
    setState(state_.copyWith({.status = AuthStatus::loggedIn,
                              .user = user,
                              .subscription = subscription,
                              .loading = false,
                              .reminders = UserReminders::fromJson(info, subscriptionJson),
                              .clearError = true}));
    lastRefresh_ = runtime::appClock().monotonic();
    writeCaches(user, subscription);
    if (current() && hooks_.onSubscriptionRefreshed) hooks_.onSubscriptionRefreshed(subscription);
  } catch (const shell::PanelApiException& failure) {
    if (!current()) co_return;
    const QString message = QString::fromUtf8(failure.what());
    const auto status = failure.statusCode();
    if (status == 401 || status == 403) {
      if (passwordChangeDepth_ == 0) resetToLoggedOut(message);
      co_return;
    }
    PanelState::Changes changes{.loading = false};
    if (!silent) changes.errorText = message;
    setState(state_.copyWith(changes));
    if (!silent) throw;
  } catch (const std::exception& failure) {
    if (!current()) co_return;
    PanelState::Changes changes{.loading = false};
    if (!silent) changes.errorText = QString::fromUtf8(failure.what());
    setState(state_.copyWith(changes));
    if (!silent) throw;
  }
}

QCoro::Task<> PanelNotifier::refreshIfStale(runtime::Millis maxAge) {
  if (state_.status != AuthStatus::loggedIn || inFlight_) co_return;
  if (lastRefresh_ && runtime::appClock().monotonic() - *lastRefresh_ < maxAge) co_return;
  auto task = refresh(true);
  co_await std::move(task);
}

void PanelNotifier::resetToLoggedOut(std::optional<QString> errorText) {
  ++generation_;
  inFlight_.reset();
  lastRefresh_.reset();
  const AuthStatus before = state_.status;
  PanelState next;
  next.status = AuthStatus::loggedOut;
  next.guestConfig = state_.guestConfig;
  next.errorText = std::move(errorText);
  setState(std::move(next));
  if (before == AuthStatus::loggedOut) return;
  try {
    credentials_.write(std::nullopt, kUserCacheKey);
    credentials_.write(std::nullopt, kSubscriptionCacheKey);
  } catch (const std::exception&) {
  }
  if (storage::PreferencesFile* file = preferences_.instance()) {
    file->remove(kUserCacheKey);  // a plain copy left by older versions
    file->remove(kLegacySubscriptionKey);
  }
  if (hooks_.onSignedOut) hooks_.onSignedOut();
}

}  // namespace nerovik::panel
