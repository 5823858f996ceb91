#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/core_api.h"
#include "app/records/core_config.h"
#include "app/records/result.h"
#include "app/state/app_controller.h"
#include "app/state/app_providers.h"

// The app controller lives above both the app-wide state and the core link, so that neither of
// those depends on the other.
namespace nerovik::control {

class HelperAuthorization;
class ProfileFiles;
class TrayMenu;

// A step that failed; the message is the text the log and the caller see.
class ControllerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Awaits `action`; a failure is logged as `label` + " failed: " + the error and passed on.
QCoro::Task<> runLogged(QCoro::Task<> action, QString label);

// The one place that turns state changes into requests to the core: applying the profile and
// the settings, TUN, initialising a fresh core, reading groups and providers back, the line
// choice and the GLOBAL group, the running state and the traffic. Lives on the GUI thread.
class AppController : public state::AppController {
 public:
  struct Parts {
    core::CoreApi& api;
    state::AppGlobalState& global;
    state::AppProviders& providers;
    ProfileFiles& profiles;
    HelperAuthorization& helper;
    // The deliberate core restart after the helper service was installed.
    std::function<QCoro::Task<>()> restartCore;
    // Copies the geodata files into the home directory before a fresh core is initialised.
    std::function<void()> copyGeoAssets;
    QString homeDir;
    // None until the desktop integration has made one.
    TrayMenu* tray = nullptr;
    // The secret the core's REST controller is configured with; none: no secret.
    std::function<std::string()> controllerSecret{};
  };

  explicit AppController(Parts parts);
  ~AppController() override;

  // The modification time of the profile file when the last configuration was sent; none
  // before that, and when the profile had no file.
  const std::optional<qint64>& appliedProfileStamp() const { return appliedProfileStamp_; }

  // ---- Profile application ----
  // direct: the failure reaches the caller; otherwise it is logged as "applyProfile" and ends.
  QCoro::Task<> applyProfile(bool direct = false);
  // forceGc, setupDraylConfig, updateGroups, updateProviders; a failure ends the sequence.
  QCoro::Task<> runApplySteps();
  // Sends the whole configuration. Fails with the core's message, or with the time-out or
  // loss text (the stamp then stays as it was: nothing was applied).
  QCoro::Task<> setupDraylConfig();
  // Reconciles a TUN request with the helper service; an error result means "stop here".
  QCoro::Task<records::Result<bool>> prepareTun(bool requested);
  QCoro::Task<records::SetupParams> buildSetupParams(records::DraylConfig settings);
  // Sends the settings patch; fails like setupDraylConfig.
  QCoro::Task<> updateDraylConfig();
  // The debounced task: updateDraylConfig, logged as "updateDraylConfig", never failing.
  QCoro::Task<> updateDraylConfigTask();
  // After the core connected: initialise it when it is fresh, then apply the profile.
  QCoro::Task<> initCore();
  QCoro::Task<> onCoreStateChanged(const records::CoreState& previous,
                                   const records::CoreState& next);

  // ---- Groups, providers and the line ----
  QCoro::Task<> updateProviders();
  // Never fails: any failure stores an empty list.
  QCoro::Task<> updateGroups();
  QCoro::Task<std::vector<records::Group>> fetchGroups();
  QCoro::Task<> autoSelectLine();
  QCoro::Task<> pointGlobalAtCurrentLine();
  QCoro::Task<> changeProxy(std::string groupName, std::string proxyName);
  QCoro::Task<> changeProxyTask(std::string groupName, std::string proxyName);
  // Writes the choice into the current profile's selected map.
  void selectProxy(const std::string& groupName, const std::string& proxyName);
  void setMode(records::Mode mode);
  // Sends the pick after the debounce, or earlier when the listeners open (startUpdates).
  void scheduleChangeProxy(std::string groupName, std::string proxyName);
  void scheduleApplyProfile(bool direct = false);
  // Runs `change` (of what the profile is built from) for a caller that applies the profile
  // itself right after and waits for the outcome: the apply the change would start on its own
  // is left out, so the core gets the profile once.
  void changeBeforeOwnApply(const std::function<void()>& change);
  bool callerAppliesProfile() const { return callerApplies_; }

  // ---- Running state ----
  QCoro::Task<> updateRunningState(bool running);
  // The start time (kept when set), the core's listeners, then the one-second status updates.
  QCoro::Task<> startUpdates();
  void updateRunTime();
  QCoro::Task<> updateTraffic();
  QCoro::Task<> removeAllProfiles();

  // ---- Tray and exit ----
  // Hands the tray state to the tray; nothing while there is no tray.
  QCoro::Task<> updateTray();
  // The exit sequence has begun: from then on a core loss is not recovered. True only for the
  // first call, so the sequence runs once.
  bool beginExit();
  bool isExiting() const { return exiting_; }

 private:
  QCoro::Task<> setupDraylConfigBody();
  QCoro::Task<> applyProfileSteps(bool direct);
  QCoro::Task<> stopUpdates();
  QCoro::Task<> runTimeTask();
  QCoro::Task<> sendPendingPick();
  void useGlobalGroup();
  std::optional<records::Profile> currentProfile() const;

  core::CoreApi& api_;
  state::AppGlobalState& global_;
  state::AppProviders& providers_;
  ProfileFiles& profiles_;
  HelperAuthorization& helper_;
  std::function<QCoro::Task<>()> restartCore_;
  std::function<void()> copyGeoAssets_;
  QString homeDir_;
  TrayMenu* tray_;
  std::function<std::string()> controllerSecret_;
  std::optional<qint64> appliedProfileStamp_;
  // The line picked last (group, line) while its changeProxy waits for the debounce.
  std::optional<std::pair<std::string, std::string>> pendingPick_;
  bool exiting_ = false;
  bool callerApplies_ = false;
  // Debounced runs scheduled by this controller check it before touching the controller.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::control
