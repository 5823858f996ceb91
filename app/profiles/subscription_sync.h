#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/subscription_refresh.h"
#include "app/records/profile.h"
#include "app/runtime/event.h"

namespace nerovik::profiles {

// The account's subscription as the panel reports it.
struct AccountSubscription {
  std::int64_t planId = 0;
  std::string subscribeUrl;
  std::string token;
};

// What the official import needs from the panel session and the application. The panel client
// and the app controller live above this library; they answer through this.
class SubscriptionSyncHost {
 public:
  virtual ~SubscriptionSyncHost() = default;

  // Panel session: the signed-in user's key (panelUserKey), the status and the subscription.
  virtual std::optional<std::string> userKey() const = 0;
  virtual bool signedIn() const = 0;
  virtual std::optional<AccountSubscription> subscription() const = 0;

  // Route and bootstrap configuration.
  virtual bool signedRouteActive() const = 0;
  // The build has its own request signer but no bootstrap configuration could be had: the
  // ordinary link must not be used.
  virtual bool officialBuildWithoutConfig() const = 0;
  // The subscription address moved onto the bootstrap configuration's subscription base.
  virtual std::string onSubscriptionBase(const std::string& subscribeUrl) const = 0;
  // Lets the download of `url` carry the panel's headers.
  virtual void addKnownHost(const std::string& url) = 0;
  virtual bool sameUrlIgnoringHost(const std::string& a, const std::string& b) const = 0;

  // Application state.
  virtual bool groupsEmpty() const = 0;
  virtual records::Duration autoUpdateInterval() const = 0;
  virtual std::vector<records::Profile> profiles() const = 0;
  virtual void setProfiles(std::vector<records::Profile> profiles) = 0;
  virtual void setCurrentProfileId(const std::string& id) = 0;
  virtual QCoro::Task<> savePreferences() = 0;
  // Applies the current profile to the core at once, refreshes groups and providers, then
  // picks a line (automatically when the selection needs it).
  virtual QCoro::Task<> applyCurrentProfile() = 0;
};

// Keeps exactly one profile, the official one, in step with the account's subscription: one
// import at a time, and a daily import for the signed-in user.
class SubscriptionSync {
 public:
  using Download = std::shared_ptr<std::function<QCoro::Task<records::Profile>(records::Profile)>>;
  using ClearFiles = std::shared_ptr<std::function<QCoro::Task<>(std::string)>>;

  struct Options {
    SubscriptionSyncHost* host = nullptr;
    // Downloads a profile and writes its file (SubscriptionDownloader::updateProfileFromUrl).
    Download download;
    // Deletes a removed profile's files (ProfileContent::clear).
    ClearFiles clearFiles;
    SubscriptionRefreshTimes times{nullptr};
    // Sets the official download's token.
    std::function<void(const QString&)> setToken = [](const QString&) {};
    // Shows or clears the sync's error text (none clears it).
    std::function<void(const std::optional<QString>&)> setError =
        [](const std::optional<QString>&) {};
    // Called when the service refused this client (the update check runs).
    std::function<void()> onRejected;
  };

  explicit SubscriptionSync(Options options) : options_(std::move(options)) {}

  // The app's refresh schedule fills this once the window shows; see Options::onRejected.
  void setOnRejected(std::function<void()> onRejected) {
    options_.onRejected = std::move(onRejected);
  }

  // One import at a time: a caller arriving while one runs waits for it and shares its failure;
  // unless forced it stops there, forced it starts its own import afterwards. Unless silent, a
  // failure becomes the error text.
  QCoro::Task<> syncOfficialProfile(AccountSubscription subscription, bool silent = false,
                                    bool force = false);
  // The import itself; see syncOfficialProfile for the serialisation.
  QCoro::Task<> importOfficialProfile(AccountSubscription subscription, bool force);
  // Imports again (silently, forced) when the signed-in user's last import is due; true when it
  // imported. Never overlaps itself.
  QCoro::Task<bool> dailyCheck();

  bool importInFlight() const { return flight_ != nullptr; }

 private:
  struct Flight {
    runtime::Event done;
    std::exception_ptr error;
  };
  // Downloads the official profile (the existing one, or a new one) from `url`, then keeps it
  // as the only and current profile and applies it.
  QCoro::Task<> replaceWithOfficial(std::string url, std::optional<records::Profile> official);
  QCoro::Task<bool> dailyCheckSteps();

  Options options_;
  std::shared_ptr<Flight> flight_;
  bool dailyCheckRunning_ = false;
};

}  // namespace nerovik::profiles
