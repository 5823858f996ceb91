/*
 * Drives the core from the app-wide state: settings and the current profile become a configuration
 * that is sent to the core, and the groups, providers and traffic read back are stored in
 * `providers_`. Applying a profile settles TUN first, then builds and sends the configuration,
 * then reads the lists. A picked line is stored in the profile at once and reaches the core later,
 * through a debounce or the next connect. Connecting opens the listener and starts the periodic
 * tasks; disconnecting undoes both and clears the figures. Work that may run after the controller
 * is gone checks the shared `alive_` flag.
 */
#include "app/control/app_controller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/control/helper_authorization.h"
#include "app/control/profile_files.h"
#include "app/control/tray_menu.h"
#include "app/core/core_config_builder.h"
#include "app/core/core_init.h"
#include "app/core/groups.h"
#include "app/runtime/worker.h"
#include "app/shell/app_log.h"
#include "app/state/debouncer.h"

namespace nerovik::control {
namespace {

using records::Json;

void log(const std::string& text) {
  shell::AppLog::log(QString::fromStdString(text));
}

// Resumes the coroutine on the next turn of Qt's event loop.
auto nextEventLoopTurn() {
  struct Awaiter {
    // Never ready, so the coroutine gives up its turn even when it already runs inside the event
    // loop.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
      // Queued, so the resume comes from the event loop and not from within this call; the
      // application object is the context, which makes it run on that object's thread.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{};
}

// A 5 MB subscription takes long enough to rewrite (or to free) that it would stall the
// window: the profile's map is taken on the worker and becomes the configuration there.
struct BuildOnWorker {
  // Mutable because the const call operator empties it. The callable can therefore run once: a
  // second call would find a null pointer.
  mutable std::shared_ptr<Json> profileConfig;
  std::shared_ptr<const core::CoreConfigInputs> inputs;
  Json operator()() const {
    // The local takes over the last reference held here, so what is left of the map is freed when
    // this returns, on the worker and not on the window's thread.
    const auto held = std::move(profileConfig);
    return core::buildCoreConfig(std::move(*held), *inputs);
  }
};

// Works like BuildOnWorker: the answer is moved into a local, read there and freed on the worker,
// and the callable runs once.
struct ReshapeOnWorker {
  mutable std::shared_ptr<Json> proxies;
  std::vector<records::Group> operator()() const {
    const auto held = std::move(proxies);
    return core::groupsFromProxies(*held);
  }
};

// The reply of setupConfig or updateConfig: the empty text is success; a time-out or a lost
// core is no success either, and fails with its own text.
void checkConfigReply(const runtime::Timed<std::string>& reply) {
  // The two failures carry different texts: without an answer it is the reply's `error`, with one
  // it is the core's own words. An answered "" passes, an answered "bad rule" throws "bad rule".
  if (!reply.answered()) throw ControllerError(reply.error.toStdString());
  if (!reply.value.empty()) throw ControllerError(reply.value);
}

}  // namespace

// Adds the log line and throws the same exception on, so the caller still decides what the failure
// means. With the label "setupDraylConfig" the line begins "setupDraylConfig failed: ".
QCoro::Task<> runLogged(QCoro::Task<> action, QString label) {
  try {
    co_await std::move(action);
  } catch (const std::exception& failure) {
    shell::AppLog::log(label + " failed: " + QString::fromUtf8(failure.what()));
    throw;
  }
}

namespace {

// runLogged whose failure ends here: logged, and the caller goes on.
QCoro::Task<> runLoggedToEnd(QCoro::Task<> action, QString label) {
  try {
    auto logged = runLogged(std::move(action), std::move(label));
    co_await std::move(logged);
  } catch (const std::exception&) {
  }
}

}  // namespace

AppController::AppController(Parts parts)
    : api_(parts.api),
      global_(parts.global),
      providers_(parts.providers),
      profiles_(parts.profiles),
      helper_(parts.helper),
      restartCore_(std::move(parts.restartCore)),
      copyGeoAssets_(std::move(parts.copyGeoAssets)),
      homeDir_(std::move(parts.homeDir)),
      tray_(parts.tray),
      controllerSecret_(std::move(parts.controllerSecret)) {}

// The debounced callbacks and a traffic pass in progress hold their own pointer to this flag, so
// they can still read it after the members are gone.
AppController::~AppController() {
  *alive_ = false;
}

// Returns a copy, which stays valid across waits while the stored list changes. Editing it changes
// nothing until it is handed to `putProfile`.
std::optional<records::Profile> AppController::currentProfile() const {
  const records::Profile* profile = providers_.currentProfile();
  if (!profile) return std::nullopt;
  return *profile;
}

// ---- Profile application ----

QCoro::Task<> AppController::applyProfile(bool direct) {
  // With `direct` a failure reaches the caller; without it the failure is logged and the call ends
  // normally.
  if (direct) {
    auto steps = runApplySteps();
    co_await std::move(steps);
    co_return;
  }
  // Logged as "applyProfile failed: ..."; the core keeps its previous configuration.
  auto logged = runLoggedToEnd(runApplySteps(), QStringLiteral("applyProfile"));
  co_await std::move(logged);
}

// The lists come after the set-up because they are read from the core and should describe the new
// configuration. If the set-up throws, both reads are skipped and the stored lists stay as they
// were. If it returns early for a TUN restart, the reads still run.
QCoro::Task<> AppController::runApplySteps() {
  api_.forceGc();
  auto setup = setupDraylConfig();
  co_await std::move(setup);
  auto groups = updateGroups();
  co_await std::move(groups);
  auto providers = updateProviders();
  co_await std::move(providers);
}

QCoro::Task<> AppController::setupDraylConfig() {
  auto body = setupDraylConfigBody();
  auto logged = runLogged(std::move(body), QStringLiteral("setupDraylConfig"));
  co_await std::move(logged);
}

QCoro::Task<> AppController::setupDraylConfigBody() {
  // Fetches the file only when it is missing and the profile has a URL to fetch it from. A profile
  // without a URL goes on to the load step as it is.
  if (auto profile = currentProfile()) {
    if (!profiles_.exists(*profile) && !profile->url.empty()) {
      auto download = profiles_.redownload(*profile);
      co_await std::move(download);
    }
  }
  records::DraylConfig settings = providers_.patchDraylConfig.value();
  auto tunCheck = prepareTun(settings.tun.enable);
  const records::Result<bool> tun = co_await std::move(tunCheck);
  if (!tun.ok()) co_return;  // the restart it started applies the profile again

  // The local settings were copied before the TUN check, which may have turned TUN off since, so
  // its outcome replaces the copied wish. Asked for true but refused with an error, the core is
  // sent false.
  settings.tun.enable = providers_.realTunEnable.value();
  auto building = buildSetupParams(std::move(settings));
  records::SetupParams params = co_await std::move(building);
  auto sending = api_.setupConfig(std::move(params));
  const runtime::Timed<std::string> reply = co_await std::move(sending);
  // Not applied when nobody answered: the stamp stays, so a later start applies it again.
  if (!reply.answered()) throw ControllerError(reply.error.toStdString());
  // The stamp is taken before the reply text is checked, so a file the core answered with an error
  // also counts as sent. A later start sends it again only once the file on disk is newer.
  const auto profile = currentProfile();
  appliedProfileStamp_ = profile ? profiles_.modifiedTime(*profile) : std::nullopt;
  checkConfigReply(reply);
}

// Decides whether TUN may be on and records the outcome in `realTunEnable`. An error result does
// not mean a failure here: it tells the caller to stop, because the core has been restarted.
// Authorization is asked for only on the way from off to on, so a TUN already running, or one
// being turned off, passes straight through.
QCoro::Task<records::Result<bool>> AppController::prepareTun(bool requested) {
  const bool effective = providers_.realTunEnable.value();
  if (requested && !effective) {
    auto authorizing = helper_.authorizeHelperService();
    const records::AuthorizeCode code = co_await std::move(authorizing);
    if (code == records::AuthorizeCode::success) {
      // `realTunEnable` is not touched on this path, and the caller sends no configuration after
      // it.
      auto restart = restartCore_();
      co_await std::move(restart);
      co_return records::Result<bool>::Error("");
    }
    if (code == records::AuthorizeCode::error) {
      // The setting itself is switched off too, so the stored wish matches the refusal. If it was
      // already off by now, nothing is announced.
      if (providers_.patchDraylConfig.value().tun.enable) {
        providers_.patchDraylConfig.update([](const records::DraylConfig& config) {
          records::DraylConfig off = config;
          off.tun.enable = false;
          return off;
        });
        // The reason is set before the count goes up, so whoever reacts to the count finds the
        // matching reason. The count makes a second refusal for the same reason a change as well,
        // for example from 1 to 2.
        providers_.tunRefusal.set(helper_.lastRefusal());
        providers_.tunDeniedCount.set(providers_.tunDeniedCount.value() + 1);
      }
      // Any code other than success or error leaves `requested` true, and TUN is then recorded as
      // on.
      requested = false;
    }
  }
  providers_.realTunEnable.set(requested);
  co_return records::Result<bool>::Success(requested);
}

// Gathers the inputs on the calling thread and leaves the building to a worker, which sees only
// the copies in `inputs` and the profile's map. Without a current profile the map is an empty
// object and a configuration is still built, with no providers directory and no stored selections.
QCoro::Task<records::SetupParams> AppController::buildSetupParams(records::DraylConfig settings) {
  const auto profile = currentProfile();
  auto inputs = std::make_shared<core::CoreConfigInputs>();
  inputs->profile = profile;
  inputs->settings = std::move(settings);
  inputs->routeMode = providers_.networkSetting.value().routeMode;
  inputs->overrideDns = providers_.overrideDns.value();
  inputs->userScriptCurrent = providers_.scriptState.value().CurrentScript() != nullptr;
  // The callback is optional; without one the secret keeps its default.
  if (controllerSecret_) inputs->controllerSecret = controllerSecret_();
  Json profileConfig = Json::object();
  if (profile) {
    inputs->providersDir = profiles_.providersDir(profile->id);
    auto loading = profiles_.loadConfig(*profile);
    profileConfig = co_await std::move(loading);
  }
  auto building = runtime::runOnWorker(
      QStringLiteral("core-config"),
      BuildOnWorker{std::make_shared<Json>(std::move(profileConfig)), std::move(inputs)});
  records::SetupParams params;
  params.config = co_await std::move(building);
  if (profile) params.selectedMap = profile->selectedMap;
  params.testUrl = providers_.appSetting.value().testUrl;
  co_return params;
}

// The lighter way to change settings: it sends the update parameters alone, without loading the
// profile file or reading the groups again. TUN goes through the same check as in a full set-up.
QCoro::Task<> AppController::updateDraylConfig() {
  records::UpdateParams params = providers_.updateParams.value();
  auto tunCheck = prepareTun(params.tun.enable);
  const records::Result<bool> tun = co_await std::move(tunCheck);
  if (!tun.ok()) co_return;
  params.tun.enable = providers_.realTunEnable.value();
  auto sending = api_.updateConfig(params);
  const runtime::Timed<std::string> reply = co_await std::move(sending);
  checkConfigReply(reply);
}

QCoro::Task<> AppController::updateDraylConfigTask() {
  // Logged; the next settings change tries again.
  auto logged = runLoggedToEnd(updateDraylConfig(), QStringLiteral("updateDraylConfig"));
  co_await std::move(logged);
}

// A failed initialisation is thrown to the caller and nothing is applied. A failed apply is only
// logged, so the core can be up without this configuration.
QCoro::Task<> AppController::initCore() {
  core::CoreInitInputs inputs;
  inputs.openLogs = providers_.appSetting.value().openLogs;
  inputs.initParams.homeDir = homeDir_.toStdString();
  inputs.initParams.version = global_.appState()->version;
  inputs.state = providers_.coreState.value();
  auto init = core::initCoreIfNeeded(api_, std::move(inputs), copyGeoAssets_);
  co_await std::move(init);
  auto apply = applyProfile(false);
  co_await std::move(apply);
}

QCoro::Task<> AppController::onCoreStateChanged(const records::CoreState& previous,
                                                const records::CoreState& next) {
  // An equal state is not sent, which spares the core a call that would change nothing.
  if (records::ValueEquals(previous, next)) co_return;
  auto sending = api_.setState(next);
  co_await std::move(sending);
}

// ---- Groups, providers and the line ----

QCoro::Task<> AppController::updateProviders() {
  auto reading = api_.getExternalProviders();
  std::vector<records::ExternalProvider> list = co_await std::move(reading);
  providers_.providers.set(std::move(list));
}

QCoro::Task<std::vector<records::Group>> AppController::fetchGroups() {
  auto reading = api_.getProxies();
  Json proxies = co_await std::move(reading);
  // Null, {} and [] all count as empty here and give no groups, without a trip to the worker.
  if (proxies.empty()) co_return std::vector<records::Group>{};
  // Thousands of lines: reshaped (and the answer freed) on a worker.
  auto reshaping = runtime::runOnWorker(
      QStringLiteral("core-json"), ReshapeOnWorker{std::make_shared<Json>(std::move(proxies))});
  co_return co_await std::move(reshaping);
}

// Ends with a list in either case: a failed read empties the stored groups instead of throwing, so
// callers can await this without handling it.
QCoro::Task<> AppController::updateGroups() {
  std::vector<records::Group> groups;
  try {
    // The core may not have loaded the configuration yet: an empty answer is asked again,
    // three times at most, without a pause.
    for (int attempt = 0; attempt < 3 && groups.empty(); ++attempt) {
      // Only an empty answer is asked again; an exception leaves the loop at once. With the
      // answers empty, empty, then 12 groups, the third attempt ends the loop.
      auto fetching = fetchGroups();
      groups = co_await std::move(fetching);
    }
    if (groups.empty()) throw ControllerError("unknown error");
  } catch (const std::exception&) {
    groups.clear();
  }
  providers_.groups.set(std::move(groups));
}

// Changes the stored profile only. The core learns of the pick through `changeProxy` or
// `scheduleChangeProxy`, so callers pair this with one of them.
void AppController::selectProxy(const std::string& groupName, const std::string& proxyName) {
  const auto profile = currentProfile();
  if (!profile) return;
  if (auto changed = core::withSelection(*profile, groupName, proxyName))
    providers_.putProfile(*changed);
}

// There is one slot, and a new pick replaces a waiting one: choosing A and then B in a group
// before the debounce fires sends B alone.
void AppController::scheduleChangeProxy(std::string groupName, std::string proxyName) {
  pendingPick_.emplace(std::move(groupName), std::move(proxyName));
  state::Debouncer::instance().schedule(records::FunctionTag::changeProxy, [this, alive = alive_] {
    if (*alive) sendPendingPick();
  });
}

// Sent at most once: by the debounce, or by a connect that came first (the debounce then finds
// nothing left to send).
QCoro::Task<> AppController::sendPendingPick() {
  if (!pendingPick_) co_return;
  // The slot is emptied before the wait, so a debounce firing while the core is still answering
  // does not send the same pick twice.
  const std::pair<std::string, std::string> pick = *std::exchange(pendingPick_, std::nullopt);
  auto changing = changeProxyTask(pick.first, pick.second);
  co_await std::move(changing);
}

void AppController::scheduleApplyProfile(bool direct) {
  state::Debouncer::instance().schedule(records::FunctionTag::applyProfile,
                                        [this, alive = alive_, direct] {
                                          if (*alive) applyProfile(direct);
                                        });
}

// Keeps `callerApplies_` true exactly while `change` runs, and lowers it on the throwing path too,
// since a flag left up would outlast the change it belongs to. The apply itself is left to the
// caller.
void AppController::changeBeforeOwnApply(const std::function<void()>& change) {
  callerApplies_ = true;
  try {
    change();
  } catch (...) {
    callerApplies_ = false;
    throw;
  }
  callerApplies_ = false;
}

// Takes the first selectable member of the main group in list order: with an unselectable entry
// followed by A and B, it takes A. The pick is stored at once and sent by the debounce, so the
// core may still be on the old line when this returns.
QCoro::Task<> AppController::autoSelectLine() {
  if (providers_.patchDraylConfig.value().mode == records::Mode::direct) {
    log("直连模式，不需要自动选择节点");
    co_return;
  }
  const auto group = core::mainGroup(providers_.groups.value());
  if (!group) {
    log("没有可用节点组，跳过自动选择");
    co_return;
  }
  const records::Proxy* line = nullptr;
  for (const auto& member : group->all) {
    if (core::isSelectable(member)) {
      line = &member;
      break;
    }
  }
  if (line) {
    log("自动选择节点: " + group->name + " -> " + line->name);
    selectProxy(group->name, line->name);
    scheduleChangeProxy(group->name, line->name);
  } else {
    log("选择的节点组为空，无法自动选择节点");
  }
  // Runs even when no line was found, as GLOBAL can still follow the line the main group already
  // has.
  auto pointing = pointGlobalAtCurrentLine();
  co_await std::move(pointing);
}

// Makes the GLOBAL group use the same line as the main group, which matters in global mode alone.
// It returns without a change when either group is missing or no member fits.
QCoro::Task<> AppController::pointGlobalAtCurrentLine() {
  if (providers_.patchDraylConfig.value().mode != records::Mode::global) co_return;
  const auto& groups = providers_.groups.value();
  const records::Group* global = nullptr;
  for (const auto& group : groups) {
    if (group.name == core::kGlobalGroupName) {
      global = &group;
      break;
    }
  }
  const auto main = core::mainGroup(groups);
  if (!global || !main) co_return;

  const auto profile = currentProfile();
  // The stored pick goes before the group's `now`, because a debounced pick may not have reached
  // the core yet and `now` would still name the old line. An empty stored name counts as no pick.
  const std::string* chosen = profile ? profile->selectedMap.Find(main->name) : nullptr;
  const std::optional<std::string> preferred =
      chosen && !chosen->empty() ? std::optional<std::string>(*chosen) : main->now;
  const auto target = core::pickGroupMember(*global, *main, preferred);
  if (!target) co_return;
  const std::string* globalChoice =
      profile ? profile->selectedMap.Find(core::kGlobalGroupName) : nullptr;
  // Both sides must agree before the work is skipped. With A stored and wanted but the core's
  // GLOBAL still on B, the change is sent again.
  if (globalChoice && *globalChoice == *target && global->now == *target) co_return;

  const std::string name = *target;
  // Stored before the core is asked, so the choice stays in the profile even when the call below
  // fails.
  selectProxy(core::kGlobalGroupName, name);
  try {
    // Sent directly and not through the pending slot, which may hold the main group's pick queued
    // just before by `autoSelectLine`; using the slot would drop that pick.
    auto changing = changeProxy(core::kGlobalGroupName, name);
    co_await std::move(changing);
    auto reading = updateGroups();
    co_await std::move(reading);
  } catch (const std::exception& failure) {
    log("point GLOBAL at " + name + " failed: " + failure.what());
  }
}

QCoro::Task<> AppController::changeProxy(std::string groupName, std::string proxyName) {
  auto changing = api_.changeProxy(records::ChangeProxyParams{groupName, proxyName});
  co_await std::move(changing);  // the reply text is not examined
  // Comes after the core has answered, so connections opened anew find the switch already made.
  if (providers_.appSetting.value().closeConnections) api_.closeConnections();
}

QCoro::Task<> AppController::changeProxyTask(std::string groupName, std::string proxyName) {
  auto changing = changeProxy(std::move(groupName), std::move(proxyName));
  co_await std::move(changing);
  // Reads the groups back so that the state shows the line the core really uses, whatever its
  // reply said.
  auto reading = updateGroups();
  co_await std::move(reading);
}

void AppController::setMode(records::Mode mode) {
  providers_.patchDraylConfig.update([mode](const records::DraylConfig& config) {
    records::DraylConfig changed = config;
    changed.mode = mode;
    return changed;
  });
  if (mode != records::Mode::global) return;
  useGlobalGroup();
  // Follows `useGlobalGroup` so that its own profile change builds on the one just stored. It logs
  // a failed core call itself, so nothing is lost by not waiting.
  pointGlobalAtCurrentLine();  // not awaited
}

void AppController::useGlobalGroup() {
  auto profile = currentProfile();
  // Already on GLOBAL means no write, so the profile's followers are not stirred for nothing.
  if (!profile || profile->currentGroupName == core::kGlobalGroupName) return;
  profile->currentGroupName = core::kGlobalGroupName;
  profile->isUpdating = false;
  providers_.putProfile(*profile);
}

// ---- Running state ----

QCoro::Task<> AppController::updateRunningState(bool running) {
  if (running) {
    auto starting = startUpdates();
    co_await std::move(starting);
    // The profile file changed on disk after it was last sent (a background update).
    const auto profile = currentProfile();
    const auto stamp = profile ? profiles_.modifiedTime(*profile) : std::nullopt;
    // Needs both times: with no configuration sent yet there is nothing to compare. Sent with a
    // file from 12:00 and now finding one from 12:05, it schedules an apply; with equal times it
    // does not.
    if (stamp && appliedProfileStamp_ && *appliedProfileStamp_ < *stamp) scheduleApplyProfile();
    co_return;
  }
  auto stopping = stopUpdates();
  co_await std::move(stopping);
  // The figures are cleared after the stop, once the periodic tasks that fill them are no longer
  // started.
  api_.resetTraffic();
  state::clearList(providers_.traffics);
  providers_.totalTraffic.set(
      records::Traffic::fromJson(nullptr, runtime::appClock().now().toMSecsSinceEpoch()));
  providers_.runTime.set(std::optional<std::int64_t>());
}

QCoro::Task<> AppController::startUpdates() {
  // A start time already set is kept, so calling this again while connected does not put the run
  // time back to zero.
  if (!global_.startTime()) global_.setStartTime(runtime::appClock().now());
  // A connect right after a pick: the first connection already takes the line the window shows.
  auto picking = sendPendingPick();
  co_await std::move(picking);
  auto listening = api_.startListener();
  co_await std::move(listening);
  co_await nextEventLoopTurn();
  global_.startPeriodicUpdate(std::vector<state::AppGlobalState::UpdateTask>{
      [this] { return runTimeTask(); }, [this] { return updateTraffic(); }});
}

QCoro::Task<> AppController::stopUpdates() {
  // Cleared before the first wait: a run-time task that still fires while the listener closes then
  // stores no run time instead of counting on.
  global_.setStartTime(std::nullopt);
  auto closing = api_.stopListener();
  co_await std::move(closing);
  co_await nextEventLoopTurn();
  global_.stopPeriodicUpdate();
}

void AppController::updateRunTime() {
  const auto& start = global_.startTime();
  if (!start) {
    providers_.runTime.set(std::optional<std::int64_t>());
    return;
  }
  const std::int64_t now = runtime::appClock().now().toMSecsSinceEpoch();
  // Milliseconds since the start: started at 10,000 and now at 12,500 gives 2,500. No value, as
  // opposed to 0, means not connected.
  providers_.runTime.set(std::optional<std::int64_t>(now - start->toMSecsSinceEpoch()));
}

// Wraps the plain update as a coroutine, the form the periodic task list takes.
QCoro::Task<> AppController::runTimeTask() {
  updateRunTime();
  co_return;
}

QCoro::Task<> AppController::updateTraffic() {
  // A pass can still be waiting for the core when the controller goes away.
  const std::shared_ptr<bool> alive = alive_;
  auto sampling = api_.getTraffic();
  records::Traffic sample = co_await std::move(sampling);
  // Checked after each wait, before any member is touched. The local copy of the flag lives in the
  // coroutine's frame and stays readable when the controller does not.
  if (!*alive) co_return;
  state::addTo(providers_.traffics, std::move(sample));
  auto totalling = api_.getTotalTraffic();
  records::Traffic total = co_await std::move(totalling);
  if (!*alive) co_return;
  providers_.totalTraffic.set(std::move(total));
}

QCoro::Task<> AppController::removeAllProfiles() {
  // A copy, because the loop waits between entries and the stored list may change meanwhile.
  const std::vector<records::Profile> profiles = providers_.profiles.value();
  for (const auto& profile : profiles) {
    auto clearing = profiles_.clearFiles(profile.id);
    co_await std::move(clearing);
  }
  // The records go after the files, whose removal needs their ids. If clearing one profile's files
  // throws, the list stays whole and the connection is not stopped here.
  providers_.clearProfiles();
  providers_.currentProfileId.set(std::optional<std::string>());
  auto stopping = updateRunningState(false);
  co_await std::move(stopping);
  auto reading = updateGroups();
  co_await std::move(reading);
}

// ---- Tray and exit ----

QCoro::Task<> AppController::updateTray() {
  // The tray is optional, and without one the update does nothing.
  if (tray_) tray_->update(providers_.trayState.value(), providers_);
  co_return;
}

// Lets one exit through: the first call gets true and each later one false, as nothing here lowers
// the flag again.
bool AppController::beginExit() {
  if (exiting_) return false;
  exiting_ = true;
  return true;
}

}  // namespace nerovik::control
