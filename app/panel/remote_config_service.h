#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>  // the accepted document is kept whole
#include <optional>
#include <set>
#include <vector>

#include "app/panel/api_base_source.h"
#include "app/panel/remote_config.h"
#include "app/runtime/clock.h"
#include "app/runtime/single_flight.h"
#include "app/storage/storage_fwd.h"

class QNetworkAccessManager;

namespace nerovik::panel {

// Keeps the verified bootstrap configuration: fetches it from the build's URL list (one fetch
// at a time), verifies its signature, picks a reachable API and subscription base, keeps it in
// memory and in the preferences ("remote_config_cache", verified again when read) and tells
// listeners about a changed one. A fetch never throws: it yields the configuration held before.
class RemoteConfigService final : public ApiBaseSource {
 public:
  static constexpr runtime::Millis kTimeout{8'000};
  static constexpr runtime::Millis kFailureBackOff{120'000};
  static constexpr runtime::Millis kProbeLimit{6'000};
  static constexpr const char* kCacheKey = "remote_config_cache";

  // Installs itself as the panel-host test of the app's routing.
  explicit RemoteConfigService(storage::PreferencesStore& preferences);
  ~RemoteConfigService() override;
  RemoteConfigService(const RemoteConfigService&) = delete;
  RemoteConfigService& operator=(const RemoteConfigService&) = delete;

  // The process's service, once installed by the app's start-up.
  static RemoteConfigService* shared();
  static void setShared(RemoteConfigService* service);

  // The held configuration; else the cached one (a fetch then starts in the background); else
  // the result of a fetch.
  QCoro::Task<std::optional<RemoteConfig>> current();
  // After a failure with nothing held, fetches are held back for kFailureBackOff; one the user
  // asked for (a manual update check) goes out at once.
  QCoro::Task<std::optional<RemoteConfig>> fetch(bool userAsked = false);
  QCoro::Task<> refreshIfOlderThan(runtime::Millis age);
  // Called with every fetched configuration that differs from the one before.
  void onUpdate(std::function<void(const RemoteConfig&)> listener);

  // What is held now, without loading anything.
  const std::optional<RemoteConfig>& held() const { return current_; }

  // The selected API base, the configuration's bases, then the built-in ones; no duplicates.
  QStringList apiBaseList() const;
  bool isPanelApiHost(const QString& host) const;
  QCoro::Task<QString> currentApiBase() override;
  std::optional<QString> nextApiBase(const QString& current) override;

  void addKnownHost(const QString& url);
  const std::set<QString>& knownHosts() const { return knownHosts_; }

 private:
  struct Accepted {
    RemoteConfig config;
    nlohmann::ordered_json document;  // as served, for the cache
  };
  QCoro::Task<std::optional<RemoteConfig>> fetchOnce();
  QCoro::Task<std::optional<Accepted>> tryUrl(QString url, int position);
  QCoro::Task<QString> pickReachable(QStringList bases, bool apiProbe);
  std::optional<RemoteConfig> readCache();
  void writeCache(const Accepted& accepted);

  storage::PreferencesStore& preferences_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::optional<RemoteConfig> current_;
  runtime::SingleFlight<std::optional<RemoteConfig>> inFlight_;
  std::optional<runtime::Millis> lastFailure_;
  std::optional<runtime::Millis> lastAttempt_;
  std::optional<QString> rotatedBase_;
  std::vector<std::function<void(const RemoteConfig&)>> listeners_;
  std::set<QString> knownHosts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::panel
