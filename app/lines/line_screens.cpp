#include "app/lines/line_screens.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "app/control/app_services.h"
#include "app/lines/line_pictures.h"
#include "app/lines/recent_tray_lines.h"
#include "app/lines/screen_action.h"
#include "app/ui/account_figures.h"
#include "app/ui/ui_app.h"

namespace nerovik::lines {
namespace {

LatencyPalette paletteOf(ui::UiTheme& theme) {
  return {theme.textTertiary(), theme.error()};
}

QCoro::Task<void> readLatestNotice(panel::PanelList<std::optional<panel::Notice>>& latest) {
  auto reading = latest.read();
  co_await std::move(reading);
}

bool englishIn(ui::UiTexts& texts) {
  return texts.locale().startsWith(QLatin1String("en"));
}

}  // namespace

LineScreens::LineScreens(control::AppServices& services, ui::UiApp& ui, storage::BlobStore& blobs,
                         AppLinesHost::Shell shell)
    : services_(services),
      ui_(ui),
      host_(services, blobs, std::move(shell)),
      home_(host_,
            HomeScreen::Actions{
                [&services](bool global) {
                  services.controller.setMode(global ? records::Mode::global : records::Mode::rule);
                },
                [&ui] { ui.tabs()->switchTab(1); }, [&ui] { return ui.tabs()->currentTab() == 0; },
                // The notices page is the Notices tab in both layouts; switching to it
                // refreshes the list when it is older than a minute.
                [&ui] { ui.tabs()->switchTo(records::NvTab::notices); }},
            paletteOf(*ui.theme())),
      lines_(host_, paletteOf(*ui.theme())) {
  auto& providers = services.providers;
  const auto onLines = [this](const auto&, const auto&) { showLines(); };
  follows_.push_back(providers.groups.listen(onLines));
  follows_.push_back(providers.profiles.listen(onLines));  // the choices live in the profile
  follows_.push_back(providers.currentProfileId.listen(onLines));
  // A new delay changes its rows only, not the lists.
  follows_.push_back(providers.delayDataSource.listen(
      [this](const auto&, const auto&) { showDelays(host_.linesState()); }));
  follows_.push_back(providers.appSetting.listen(onLines));  // the settings' test URL
  follows_.push_back(providers.patchDraylConfig.listen([this](const auto&, const auto&) {
    showLines();  // the mode picks the group
    showSettings();
  }));
  const auto onConnection = [this](const auto&, const auto&) { showConnection(); };
  follows_.push_back(providers.connectionInfo.listen([this](const auto&, const auto&) {
    showConnection();
    showSettings();  // the system-proxy setting travels with the connection info
  }));
  follows_.push_back(providers.connecting.listen(onConnection));
  follows_.push_back(providers.subscriptionImportError.listen(
      [this](const auto&, const auto&) { showSubscriptionError(); }));
  follows_.push_back(providers.init.listen(onConnection));
  QObject::connect(ui.texts(), &ui::UiTexts::changed, this, [this] { followInterface(); });
  QObject::connect(ui.theme(), &ui::UiTheme::changed, this, [this] { followInterface(); });
  services.panelSession.onStateChanged([this, alive = alive_](const panel::PanelState&) {
    if (!*alive) return;
    showSubscription();
    showSubscriptionError();
    showLatestNotice();
  });
  services.panelLists.popupNotice().onChanged([this, alive = alive_] {
    if (*alive) showLatestNotice();
  });
  // The announcement comes with the configuration; "" until one is loaded.
  services.remoteConfig.onUpdate([this, alive = alive_](const panel::RemoteConfig& config) {
    if (*alive) home_.notices()->setAnnouncement(config.notice);
  });
  if (const auto& config = services.remoteConfig.held())
    home_.notices()->setAnnouncement(config->notice);
  followInterface();
  showSubscription();
  showSubscriptionError();
  showLatestNotice();
  showLines();
  showConnection();
  showSettings();
}

LineScreens::~LineScreens() {
  *alive_ = false;
}

AppLinesHost::Shell LineScreens::appShell(ui::UiApp& ui, desktop::RecentTrayLines& recentLines) {
  AppLinesHost::Shell shell;
  shell.toast = [&ui](const QString& text, const QString& icon) {
    ui.toasts()->show(text, false, icon);
  };
  shell.error = [&ui](const QString& text, std::function<void()>) {
    ui.toasts()->show(text, true);
  };
  shell.openHome = [&ui] { ui.tabs()->switchTab(0); };
  shell.recentLines = [&recentLines] { return recentLines.load(); };
  shell.rememberLine = [&recentLines](const std::string& name) { recentLines.remember(name); };
  return shell;
}

void LineScreens::exposeTo(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("homeScreen"), &home_);
  engine.rootContext()->setContextProperty(QStringLiteral("linesScreen"), &lines_);
  exposeLinePictures(engine);
}

void LineScreens::showLines() {
  LinesState state = host_.linesState();
  showDelays(state);
  home_.setRecentLines(host_.recentLines());
  home_.showLines(state);
  lines_.show(std::move(state));
}

void LineScreens::showDelays(const LinesState& state) {
  for (const auto& [name, delay] : host_.delaysOf(state)) {
    home_.setDelay(name, delay);
    lines_.setDelay(name, delay);
  }
}

void LineScreens::showConnection() {
  const auto& providers = services_.providers;
  const state::ConnectionInfo& info = providers.connectionInfo.value();
  home_.setConnection(
      state::connectionState(info, providers.connecting.value(), providers.init.value()),
      info.runTime, info.up, info.down);
}

void LineScreens::showSettings() {
  const auto& providers = services_.providers;
  const records::DraylConfig& patch = providers.patchDraylConfig.value();
  home_.setSettings(patch.mode == records::Mode::global, patch.tun.enable,
                    providers.connectionInfo.value().systemProxy);
}

void LineScreens::showSubscription() {
  const auto& subscription = services_.panelSession.state().subscription;
  lines_.setNoPlan(subscription && subscription->planId <= 0);
  std::optional<TrafficReset> reset;
  if (subscription && subscription->trafficResetAt)
    reset = TrafficReset{subscription->trafficResetAt->date(),
                         ui::daysUntil(*subscription->trafficResetAt)};
  lines_.setTrafficReset(reset);
}

void LineScreens::showSubscriptionError() {
  const auto& imported = services_.providers.subscriptionImportError.value();
  const panel::PanelState& account = services_.panelSession.state();
  home_.subscriptionError()->setErrors(
      imported ? std::optional(QString::fromStdString(*imported)) : std::nullopt,
      account.status == records::AuthStatus::loggedIn && !account.user, account.errorText);
}

void LineScreens::showLatestNotice() {
  auto& latest = services_.panelLists.popupNotice();
  const bool signedIn = services_.panelSession.state().status == records::AuthStatus::loggedIn;
  // Fetched once signed in (the start-up pop-up reads the same notice); a sign-in refreshes it.
  if (signedIn && !latest.value() && !latest.loading() && !latest.error()) {
    runScreenAction(readLatestNotice(latest), QStringLiteral("latest notice"));
    return;  // the read told its start already
  }
  const auto& held = latest.value();
  std::optional<QString> title;
  if (signedIn && held && *held) title = (*held)->title;
  home_.notices()->setLatestNotice(latest.loading(), latest.error().has_value(), title);
}

void LineScreens::followInterface() {
  const bool english = englishIn(*ui_.texts());
  home_.setEnglish(english);
  lines_.setEnglish(english);
  home_.setPalette(paletteOf(*ui_.theme()));
  lines_.setPalette(paletteOf(*ui_.theme()));
}

}  // namespace nerovik::lines
