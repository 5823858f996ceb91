/*
 * Connects the line pages to the app's services. State is read from the providers at each call
 * instead of being kept here, so linesState, lineChoice and delayContext see the current group and
 * profile. A line choice goes through a LinesController built for that one action, whose callbacks
 * reach the app's controller. Group delay tests run through groupTest_ and store their results in
 * the providers through ProvidersDelayState, where delaysOf finds them. Toasts, errors and the
 * move to Home go to Shell callbacks, which are skipped when unset.
 */
#include "app/lines/app_lines_host.h"

#include <exception>

#include "app/control/app_services.h"
#include "app/core/groups.h"
#include "app/lines/delay_probe.h"
#include "app/lines/lines_controller.h"
#include "app/lines/proxy_card.h"
#include "app/shell/classify_error.h"

namespace nerovik::lines {

// The delay tests' view of the app state: the delays shown live in the providers.
class AppLinesHost::ProvidersDelayState final : public storage::DelayState {
 public:
  explicit ProvidersDelayState(state::AppProviders& providers) : providers_(providers) {}

  std::optional<std::string> currentProfileId() const override {
    return providers_.currentProfileId.value();
  }
  // The table is keyed by test URL, then by proxy name: with 80 stored for A under u, (u, A) gives
  // 80 and (u, B) gives none. The stored value is itself optional, so none can also mean an entry
  // without a value.
  std::optional<std::int64_t> delayOf(const std::string& url,
                                      const std::string& name) const override {
    const records::DelayTable& table = providers_.delayDataSource.value();
    const auto byUrl = table.find(url);
    if (byUrl == table.end()) return std::nullopt;
    const auto byName = byUrl->second.find(name);
    return byName == byUrl->second.end() ? std::nullopt : byName->second;
  }
  void setDelay(const records::Delay& delay) override {
    // The change is made in a copy that becomes the new table, so the table passed in stays as it
    // was. The subscripts add a missing URL or name and overwrite an earlier delay.
    providers_.delayDataSource.update([&delay](const records::DelayTable& table) {
      records::DelayTable next = table;
      next[delay.url][delay.name] = delay.value;
      return next;
    });
  }
  void publishLastTested(const std::map<std::string, std::int64_t>&) override {}
  void nextSortNum() override {
    providers_.sortNum.update([](std::int64_t n) { return n + 1; });
  }

 private:
  state::AppProviders& providers_;
};

namespace {

std::optional<records::Group> currentGroupOf(const state::AppProviders& providers) {
  return core::currentGroup(providers.patchDraylConfig.value().mode, providers.groups.value());
}

records::TextMap selectedMapOf(const state::AppProviders& providers) {
  const records::Profile* profile = providers.currentProfile();
  return profile ? profile->selectedMap : records::TextMap();
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// delayCache_ must stay declared after delayState_, because its initialiser dereferences that
// pointer.
AppLinesHost::AppLinesHost(control::AppServices& services, storage::BlobStore& blobs, Shell shell)
    : services_(services),
      shell_(std::move(shell)),
      delayState_(std::make_unique<ProvidersDelayState>(services.providers)),
      delayApi_(std::make_unique<CoreDelayTestApi>(services.coreApi)),
      delayCache_(std::make_unique<storage::DelayCache>(blobs, *delayState_)) {}

// Defined here because the header only declares ProvidersDelayState, and its unique_ptr needs the
// complete type to delete it.
AppLinesHost::~AppLinesHost() = default;

LinesState AppLinesHost::linesState() const {
  LinesSources sources;
  sources.group = currentGroupOf(services_.providers);
  sources.selectedMap = selectedMapOf(services_.providers);
  // While there are no rates, serverRates stays empty and the lines are built without them.
  if (const auto& rates = services_.panelLists.serverRates().value())
    for (const auto& [name, rate] : *rates)
      sources.serverRates[name.toStdString()] = rate;
  return buildLinesState(sources);
}

std::optional<desktop::LinesController> AppLinesHost::lineChoice() const {
  const auto group = currentGroupOf(services_.providers);
  if (!group) return std::nullopt;
  // The callbacks capture this pointer instead of the host, and read the groups and selections
  // anew when called. Only the group's name is fixed when the controller is built.
  control::AppServices* services = &services_;
  return desktop::LinesController(
      group->name, desktop::LinesController::Parts{
                       [services] { return services->providers.groups.value(); },
                       [services] { return selectedMapOf(services->providers); },
                       [services](const std::string& groupName, const std::string& name) {
                         services->controller.selectProxy(groupName, name);
                         services->controller.scheduleChangeProxy(groupName, name);
                       },
                       shell_.rememberLine});
}

QCoro::Task<void> AppLinesHost::setAutoSelect(bool on) {
  // Without a current group this does nothing and still completes. Nothing is awaited and a QCoro
  // task starts at once, so the choice is made before the caller gets the task.
  if (auto lines = lineChoice()) lines->setAutoSelect(on);
  co_return;
}

QCoro::Task<void> AppLinesHost::selectLine(std::string name) {
  if (auto lines = lineChoice()) lines->selectLine(name);
  co_return;
}

void AppLinesHost::showToast(const QString& text, const QString& icon) {
  if (shell_.toast) shell_.toast(text, icon);
}

records::ConnStatus AppLinesHost::connectionStatus() const {
  return services_.providers.connectionInfo.value().status;
}

bool AppLinesHost::connecting() const {
  return services_.providers.connecting.value();
}

QCoro::Task<std::optional<QString>> AppLinesHost::toggleConnection() {
  return services_.connection.toggleConnection();
}

void AppLinesHost::showErrorWithAction(const QString& text, std::function<void()> retry) {
  if (shell_.error) shell_.error(text, std::move(retry));
}

void AppLinesHost::openHomeTab() {
  if (shell_.openHome) shell_.openHome();
}

DelayTestContext AppLinesHost::delayContext() {
  DelayTestContext context;
  context.groups = services_.providers.groups.value();
  context.selectedMap = selectedMapOf(services_.providers);
  context.settingsTestUrl = services_.providers.appSetting.value().testUrl;
  // The groups and selections above are copies taken now, but these three are plain pointers to
  // objects the host owns, so the host must outlive a test that uses them.
  context.api = delayApi_.get();
  context.state = delayState_.get();
  context.cache = delayCache_.get();
  return context;
}

QCoro::Task<void> AppLinesHost::testGroupDelays() {
  // The callback runs only when a new test starts; a caller who comes during a running test waits
  // for that one. The group and context are therefore those of the moment the test began.
  auto test = groupTest_.run([this] {
    return lines::testGroupDelays(currentGroupOf(services_.providers), delayContext());
  });
  co_await std::move(test);
}

QCoro::Task<std::optional<QString>> AppLinesHost::refreshSubscription() {
  // The shell's own refresh replaces the service's completely, and its result is passed on as it
  // is. The service reports failure by throwing instead, which is turned into the error text
  // below.
  if (shell_.refreshSubscription) {
    auto refresh = shell_.refreshSubscription();
    co_return co_await std::move(refresh);
  }
  try {
    auto refresh = services_.subscriptionLink.refreshSubscription();
    co_await std::move(refresh);
  } catch (const std::exception& failure) {
    co_return shell::errorText(failure);
  }
  co_return std::nullopt;
}

std::vector<std::string> AppLinesHost::recentLines() const {
  return shell_.recentLines ? shell_.recentLines() : std::vector<std::string>();
}

std::map<std::string, std::optional<std::int64_t>> AppLinesHost::delaysOf(
    const LinesState& state) const {
  std::map<std::string, std::optional<std::int64_t>> delays;
  const auto& providers = services_.providers;
  const std::vector<records::Group>& groups = providers.groups.value();
  const records::TextMap selected = selectedMapOf(providers);
  const std::string& settingsUrl = providers.appSetting.value().testUrl;
  for (const LineItem& line : state.lines) {
    const auto target = delayTestTarget(groups, selected, line.name, state.testUrl, settingsUrl);
    // The entry is filed under the line's name but looked up under the target's: a line "Inner"
    // whose target is A shows the delay stored for A. A line without a target still gets an entry,
    // holding none.
    delays[line.name] = target ? delayState_->delayOf(target->url, target->name) : std::nullopt;
  }
  return delays;
}

}  // namespace nerovik::lines
