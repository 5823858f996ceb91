#include "app/profiles/subscription_sync.h"

#include "app/profiles/downloaded_profile.h"
#include "app/profiles/official_profile.h"
#include "app/profiles/subscription_download.h"
#include "app/records/profile_labels.h"
#include "app/runtime/clock.h"
#include "app/shell/app_log.h"
#include "app/shell/ui_language.h"

namespace nerovik::profiles {
namespace {

void log(const QString& text) {
  shell::AppLog::log(text);
}

QString errorText(const std::exception& failure) {
  QString text = QString::fromUtf8(failure.what());
  const qsizetype prefix = text.indexOf(QStringLiteral("Exception: "));
  if (prefix >= 0) text.remove(prefix, QStringLiteral("Exception: ").size());
  return text;
}

QDateTime fromRecord(const records::DateTime& time) {
  return QDateTime::fromMSecsSinceEpoch(time.microsSinceEpoch / 1000);
}

}  // namespace

QCoro::Task<> SubscriptionSync::syncOfficialProfile(AccountSubscription subscription, bool silent,
                                                    bool force) {
  if (auto running = flight_) {
    co_await running->done.wait();
    if (running->error) std::rethrow_exception(running->error);
    if (!force) co_return;
  }
  auto flight = std::make_shared<Flight>();
  flight_ = flight;
  try {
    auto import = importOfficialProfile(std::move(subscription), force);
    co_await std::move(import);
    options_.setError(std::nullopt);
  } catch (const std::exception& failure) {
    flight->error = std::current_exception();
    if (!silent) options_.setError(errorText(failure));
  }
  if (flight_ == flight) flight_.reset();
  flight->done.set();
  if (flight->error) std::rethrow_exception(flight->error);
}

QCoro::Task<> SubscriptionSync::importOfficialProfile(AccountSubscription subscription,
                                                      bool force) {
  SubscriptionSyncHost& host = *options_.host;
  options_.setToken(QString::fromStdString(subscription.token));
  if (subscription.planId < 1 ||
      (subscription.subscribeUrl.empty() && subscription.token.empty())) {
    log(QStringLiteral("panel: no active plan, skip subscription import"));
    co_return;
  }
  const bool signedRoute = host.signedRouteActive();
  if (!signedRoute && host.officialBuildWithoutConfig()) {
    log(QStringLiteral("panel: official build without endpoint config, not using the normal link"));
    throw OfficialSubscriptionError(
        OfficialFailure::unreachable,
        shell::pickText(QStringLiteral("订阅服务暂时不可用，请稍后重试"),
                        QStringLiteral("The subscription service is temporarily unavailable, "
                                       "please try again later")));
  }
  // The ordinary link carries the account's token; it is stored without it (the download puts
  // it back from the token kept in the secure store).
  const std::string url =
      signedRoute ? std::string(kOfficialUrl)
                  : withoutSubscriptionToken(host.onSubscriptionBase(subscription.subscribeUrl));
  if (url.empty()) co_return;
  if (!signedRoute) host.addKnownHost(url);

  const std::optional<records::Profile> official = findOfficialProfile(host.profiles());
  const QDateTime now = runtime::appClock().now();
  const bool changed = !official || !host.sameUrlIgnoringHost(official->url, url);
  const bool stale = official && officialContentStale(*official, now);
  if (!force && !changed && !stale && !host.groupsEmpty()) co_return;

  try {
    auto import = replaceWithOfficial(url, official);
    co_await std::move(import);
  } catch (const OfficialSubscriptionError& failure) {
    log(QStringLiteral("panel: official subscription failed: ") +
        QString::fromLatin1(officialFailureName(failure.kind())));
    if (failure.kind() == OfficialFailure::rejected && options_.onRejected) options_.onRejected();
    throw;
  } catch (const std::exception& failure) {
    log(QStringLiteral("panel: subscription import failed: ") + QString::fromUtf8(failure.what()));
    throw;
  }
}

QCoro::Task<> SubscriptionSync::replaceWithOfficial(std::string url,
                                                    std::optional<records::Profile> official) {
  SubscriptionSyncHost& host = *options_.host;
  records::Profile base = official ? *official : newOfficialProfile(url, host.autoUpdateInterval());
  base.label = kOfficialLabel;
  base.url = url;
  auto download = (*options_.download)(base);
  records::Profile downloaded = co_await std::move(download);
  // The profiles as they are now: `base` is a copy from before the download.
  const std::vector<records::Profile> current = host.profiles();
  const records::Profile updated = ontoCurrentProfile(current, std::move(downloaded));

  // Only now, with the new content written, do the other profiles go.
  std::vector<records::Profile> list = records::withProfilePut(current, updated);
  std::vector<records::Profile> kept;
  for (auto& profile : list) {
    if (profile.id == updated.id) {
      kept.push_back(std::move(profile));
    } else if (options_.clearFiles) {
      (*options_.clearFiles)(profile.id);  // not awaited: a failure is logged there
    }
  }
  host.setProfiles(std::move(kept));
  host.setCurrentProfileId(updated.id);
  auto saving = host.savePreferences();
  co_await std::move(saving);
  auto applying = host.applyCurrentProfile();
  co_await std::move(applying);
  log(QStringLiteral("panel: subscription imported (") +
      QString::fromStdString(updated.label.value_or(updated.id)) + QStringLiteral(")"));
  if (const auto key = host.userKey()) options_.times.record(*key);
}

QCoro::Task<bool> SubscriptionSync::dailyCheck() {
  if (dailyCheckRunning_) co_return false;
  dailyCheckRunning_ = true;
  try {
    auto check = dailyCheckSteps();
    const bool imported = co_await std::move(check);
    dailyCheckRunning_ = false;
    co_return imported;
  } catch (...) {
    dailyCheckRunning_ = false;
    throw;
  }
}

QCoro::Task<bool> SubscriptionSync::dailyCheckSteps() {
  SubscriptionSyncHost& host = *options_.host;
  const std::optional<std::string> key = host.userKey();
  if (!key) co_return false;
  std::optional<QDateTime> last = options_.times.last(*key);
  const auto official = findOfficialProfile(host.profiles());
  if (official && official->lastUpdateDate) {
    const QDateTime downloaded = fromRecord(*official->lastUpdateDate);
    if (!last || *last < downloaded) last = downloaded;
  }
  const std::optional<AccountSubscription> subscription = host.subscription();
  if (!subscription || host.userKey() != key) co_return false;
  const bool due = host.signedIn() && subscription->planId > 0 && !importInFlight() &&
                   dueForDailyRefresh(last, runtime::appClock().now());
  if (!due) co_return false;
  log(QStringLiteral("panel: daily subscription refresh (last: ") +
      (last ? last->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            : QStringLiteral("never")) +
      QStringLiteral(")"));
  try {
    auto sync = syncOfficialProfile(*subscription, /*silent=*/true, /*force=*/true);
    co_await std::move(sync);
  } catch (const std::exception& failure) {
    log(QStringLiteral("panel: daily subscription refresh failed: ") +
        QString::fromUtf8(failure.what()));
    co_return false;
  }
  co_return true;
}

}  // namespace nerovik::profiles
