/*
 * Builds the account page models over one panel session and connects them to the shell's toasts,
 * tabs and session properties. Account data enters through showAccount, once during construction
 * and then on each session change; settings and the update check's result enter through
 * showSettings, which reads everything again whichever source changed. User actions go the other
 * way, from the models through the callbacks given to them here. Update checks, the pop-up notice
 * and the invite rate run as coroutines nobody awaits, so each holds a weak reference to alive_
 * and tests it before touching the object after a wait.
 */
#include "app/screens/running/account_screens.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QQmlEngine>

#include "app/lines/time_texts.h"
#include "app/panel/panel_notifier.h"
#include "app/profiles/official_profile.h"
#include "app/records/enums.h"
#include "app/runtime/clock.h"
#include "app/screens/account/invite_requests.h"
#include "app/shell/external_url.h"
#include "app/shell/ui_language.h"
#include "app/state/app_actions.h"
#include "app/state/app_providers.h"
#include "app/state/home_screen.h"
#include "app/state/startup_signal.h"
#include "app/storage/preferences_store.h"
#include "app/ui/perf_overlay.h"
#include "app/ui/run_serialized.h"
#include "app/ui/shell_tabs.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_texts.h"
#include "app/update/update_version.h"

namespace nerovik::account {
namespace {

// Handed to the models as a callable, so they read the app's clock at each use and not one time
// fixed at construction.
QDateTime accountScreensNow() {
  return runtime::appClock().now();
}

// The pop-up check's outcome when Home went before it could run.
QCoro::Task<bool> notShown() {
  // Being a coroutine of its own, this lets the queued check in checkPopupNotice stay a plain
  // lambda that returns either this task or the real one, so no coroutine depends on that lambda's
  // captures.
  co_return false;
}

// A key that matches none of the three changes nothing, and neither does a missing actions object.
void changeSwitch(state::AppActions* actions, const QString& key, bool on) {
  if (actions == nullptr) return;
  if (key == u"autoLaunch") actions->setAutoLaunch(on);
  if (key == u"systemProxy") actions->setSystemProxy(on);
  if (key == u"tun") actions->setTunEnable(on);
}

void chooseThemeMode(state::AppActions* actions, const QString& mode) {
  // The mode is the enum's JSON text, the same form showSettings gives the page, so a shown choice
  // can be passed straight back. Text that doesn't parse leaves the theme as it is.
  const auto parsed = records::EnumFromJsonText<records::ThemeMode>(mode.toStdString());
  if (actions != nullptr && parsed) actions->setThemeMode(*parsed);
}

// Accepts just the two listed codes; with another one the stored locale stays unchanged.
void chooseLocale(state::AppActions* actions, const QString& code) {
  if (actions != nullptr && (code == u"zh" || code == u"en"))
    actions->setLocale(code.toStdString());
}

}  // namespace

// Members are initialized in the order the header declares them, not the order written here. The
// callbacks given to me_ use password_, rowPanels_ and updates_, which are declared after it, so
// they must not be called until construction is done.
AccountScreens::AccountScreens(Sources sources, ui::UiApp& ui)
    : client_(sources.client),
      session_(sources.session),
      ui_(ui),
      reminder_(sources.notifier ? std::make_unique<desktop::RenewReminder>(
                                       *sources.notifier, sources.preferences.instance())
                                 : nullptr),
      lists_(sources.client, sources.session, sources.blobs),
      seen_(sources.preferences.instance()),
      noticesPage_(lists_.notices(), seen_, accountScreensNow),
      noticesModel_(lists_.notices(), noticesPage_),
      me_({[this, &ui](const QString& key) {
             // Rows that have a panel are finished here; the keys below are tried only when
             // openRow reports that it didn't take the row.
             if (rowPanels_.openRow(key)) return;
             if (key == QLatin1String("password")) password_.openPanel();
             // The rows whose pages are tabs of the shell.
             if (key == QLatin1String("notices")) ui.tabs()->switchTo(records::NvTab::notices);
             if (key == QLatin1String("orders")) ui.tabs()->switchTo(records::NvTab::orders);
             if (key == QLatin1String("support")) emit ui.session()->contactSupport();
           },
           [this] { session_.signOut(); }, [&ui] { ui.perf()->toggle(); }, accountScreensNow,
           sources.siteUrl, sources.canContactSupport,
           [actions = sources.settingsActions](const QString& key, bool on) {
             // The actions pointer is copied into the callback because `sources` is the
             // constructor's own parameter and is gone once it returns.
             changeSwitch(actions, key, on);
           },
           [actions = sources.settingsActions](const QString& mode) {
             chooseThemeMode(actions, mode);
           },
           [actions = sources.settingsActions](const QString& code) {
             chooseLocale(actions, code);
           },
           [this](bool) {
             if (updates_) updates_->check();  // not awaited: it tells its outcome itself
           },
           [this] { return lastUpdatedText(); }}),
      banner_({[this](const std::vector<panel::PlanWarning>& warnings) {
                 // reminder_ is null when no notifier was given; the banner then works without a
                 // desktop reminder.
                 if (reminder_) reminder_->remind(warnings);
               },
               [&ui] { ui.tabs()->switchTo(records::NvTab::plans); }, accountScreensNow}),
      popupCheck_(seen_,
                  {[list = sources.popupNotice]() -> QCoro::Task<std::optional<panel::Notice>> {
                     if (list == nullptr) co_return std::nullopt;
                     co_return co_await list->read();
                   },
                   [this] {
                     // Read from the session at each call, so the pop-up check gets the account of
                     // that moment; without a user record the result is an empty string.
                     const panel::PanelState& state = session_.state();
                     return state.user ? state.user->email : QString();
                   },
                   accountScreensNow,
                   [this](const panel::Notice& notice) { noticesModel_.showPopup(notice); }}),
      password_(sources.session,
                [&ui](const QString& text, bool error, const QString& icon) {
                  ui.toasts()->show(text, error, icon);
                }),
      rowPanels_({sources.client, sources.session, sources.accountRefresh, sources.siteUrl,
                  [&ui](const QString& text, bool error, const QString& icon) {
                    ui.toasts()->show(text, error, icon);
                  },
                  [&ui](const QString& text, std::function<void()> retry) {
                    ui.toasts()->showAction(
                        text, shell::pickText(QStringLiteral("重试"), QStringLiteral("Retry")),
                        std::move(retry));
                  },
                  sources.openUrl ? sources.openUrl
                                  : std::function<bool(const QString&)>(
                                        [](const QString& url) { return shell::openUrlText(url); }),
                  [](const QString& text) { QGuiApplication::clipboard()->setText(text); }}),
      settings_(sources.settings) {
  me_.setVersion(sources.appVersion);
  if (sources.remoteConfig) {
    // The fallback manager is declared before updateDialog_ in the header and is therefore
    // destroyed after the dialog that holds its raw pointer. Keep that order, and likewise for
    // noInstaller_.
    if (sources.network == nullptr) ownNetwork_ = std::make_unique<QNetworkAccessManager>();
    updateDialog_ = std::make_unique<update::UpdateDialogModel>(update::UpdateDialogModel::Parts{
        sources.network ? sources.network : ownNetwork_.get(),
        sources.installer ? sources.installer : &noInstaller_, sources.appVersion,
        sources.openUrl ? sources.openUrl
                        : std::function<bool(const QString&)>(
                              [](const QString& url) { return shell::openUrlText(url); }),
        [](const QString& text) { QGuiApplication::clipboard()->setText(text); }, sources.quitApp});
    updates_ = std::make_unique<MeUpdateCheck>(MeUpdateCheck::Parts{
        *sources.remoteConfig, sources.appVersion,
        [&ui](const QString& text, bool error, const QString& icon) {
          ui.toasts()->show(text, error, icon);
        },
        [this, version = sources.appVersion](const panel::RemoteConfig& config) {
          return updateDialog_->show(config, ui::latestVersion(config),
                                     ui::isUpdateForced(config, version));
        },
        [this] { showSettings(); }});
    // Must come after updates_ and updateDialog_ are set: the coroutine starts running inside this
    // call and could reach the check without a pause if start-up is already done.
    offerUpdateAfterStartup();  // not awaited: it ends on its own
    // The title bar's badge and button ask for the same check as the Me page's row.
    connect(ui.session(), &ui::UiSession::checkForUpdate, this, [this] {
      updates_->check();  // not awaited: it tells its outcome itself
    });
    connect(ui.texts(), &ui::UiTexts::changed, updateDialog_.get(),
            &update::UpdateDialogModel::refresh);
  }
  if (settings_) followSettings(*settings_);
  // Runs without settings too, since it also passes on the update check's state.
  showSettings();
  // The page's texts are chosen when read: a language switch shows at once.
  connect(ui.texts(), &ui::UiTexts::changed, this, [this] {
    me_.refresh();
    emit noticesModel_.changed();
  });
  connect(&rowPanels_, &MeRowPanels::changed, this,
          [this] { me_.setRefreshing(rowPanels_.refreshing()); });
  connect(&noticesModel_, &NoticesPageModel::changed, this, &AccountScreens::showNoticeDot);
  connect(&noticesModel_, &NoticesPageModel::homeAppeared, this,
          [this] { checkPopupNotice(); });  // not awaited: it ends on its own
  // Shows the state the session already holds; the listener below takes over for later changes.
  showAccount(session_.state());
  session_.onStateChanged([this](const panel::PanelState& state) { showAccount(state); });
}

QCoro::Task<> AccountScreens::offerUpdateAfterStartup() {
  // alive_ is the last member declared and so the first destroyed, which makes this weak pointer
  // expire before any model goes. It lives in the coroutine's frame and can be tested without
  // touching `this`.
  std::weak_ptr<bool> alive = alive_;
  co_await state::waitStartupReady();
  // updates_ needs no null test here, because the constructor starts this coroutine only after
  // making it.
  if (!alive.expired()) updates_->checkSilently();
}

void AccountScreens::checkForUpdateSilently() {
  if (updates_) updates_->checkSilently();
}

// The context stores plain pointers and takes no ownership, so this object must outlive the pages
// that use these names. "updateDialog" is left undefined when there is no dialog, and QML has to
// allow for that.
void AccountScreens::exposeTo(QQmlEngine& engine) {
  engine.rootContext()->setContextProperty(QStringLiteral("meScreen"), &me_);
  engine.rootContext()->setContextProperty(QStringLiteral("noticesScreen"), &noticesModel_);
  engine.rootContext()->setContextProperty(QStringLiteral("passwordScreen"), &password_);
  engine.rootContext()->setContextProperty(QStringLiteral("meRowPanels"), &rowPanels_);
  if (updateDialog_)
    engine.rootContext()->setContextProperty(QStringLiteral("updateDialog"), updateDialog_.get());
}

void AccountScreens::followSettings(state::AppProviders& settings) {
  // The generic parameters let one listener serve providers of different value types. It ignores
  // the values, as showSettings reads the providers itself.
  const auto show = [this](const auto&, const auto&) { showSettings(); };
  settingsFollows_.push_back(settings.appSetting.listen(show));
  settingsFollows_.push_back(settings.networkSetting.listen(show));
  settingsFollows_.push_back(settings.themeSetting.listen(show));
  settingsFollows_.push_back(settings.patchDraylConfig.listen(show));
  settingsFollows_.push_back(settings.profiles.listen(show));  // the last update
}

void AccountScreens::showSettings() {
  if (updates_) {
    const MePageModel::UpdateState update = updates_->state();
    me_.setUpdateState(update);
    ui_.session()->setProperty("newVersion", update.newVersion);
  }
  if (settings_) {
    // The four providers are combined anew each time, so a change in one can't leave the others'
    // rows out of date.
    const state::QuickSettings quick = state::quickSettingsOf(
        settings_->patchDraylConfig.value(), settings_->networkSetting.value(),
        settings_->appSetting.value(), settings_->themeSetting.value());
    MePageModel::Settings shown;
    shown.autoLaunch = quick.autoLaunch;
    shown.systemProxy = quick.systemProxy;
    shown.tunEnabled = quick.tunEnable;
    shown.themeMode = QString::fromStdString(records::EnumJsonText(quick.themeMode));
    // Without a stored locale the field keeps its default.
    if (quick.locale) shown.locale = QString::fromStdString(*quick.locale);
    me_.setSettings(shown);
  }
  me_.refresh();  // the last update's text, and a language just switched
}

// The time stays empty in three cases: no settings, no official profile, or a profile without an
// update date. lastUpdateText then chooses the wording.
QString AccountScreens::lastUpdatedText() const {
  std::optional<QDateTime> updated;
  if (settings_) {
    const auto official = profiles::findOfficialProfile(settings_->profiles.value());
    // The record counts microseconds and Qt takes milliseconds: 1,500,999 becomes 1,500, the rest
    // being dropped.
    if (official && official->lastUpdateDate)
      updated = QDateTime::fromMSecsSinceEpoch(official->lastUpdateDate->microsSinceEpoch / 1000);
  }
  return lines::lastUpdateText(updated, accountScreensNow(), shell::isEnglishUi());
}

// Runs on every session change, so loading is tied to a change of user key. Going from none to A
// loads A's notices and rate; another change while A stays signed in loads nothing; switching to B
// loads again.
void AccountScreens::showAccount(const panel::PanelState& state) {
  me_.setAccount(state.user, state.subscription, state.reminders);
  const std::optional<std::string> userKey = lists_.userKey();
  banner_.setAccount(state.subscription, userKey.value_or(std::string()));
  // The notices of a user who just signed in (the saved ones show while they load); the key is
  // known once the user's record has arrived.
  if (userKey && userKey != shownUserKey_) {
    lists_.notices().refresh();
    showInviteRate(*userKey);  // not awaited: the row gains its highlight when it arrives
  }
  if (!userKey) me_.setInviteRate(std::nullopt);
  // Signing out stores none here, so the same user signing in again counts as new and gets a fresh
  // load.
  shownUserKey_ = userKey;
  showNoticeDot();  // another user's notices, or none after signing out
}

QCoro::Task<> AccountScreens::checkPopupNotice() {
  // The screens may go while start-up, the queue or the fetch keeps this waiting: nothing of
  // them is touched once they are gone.
  std::weak_ptr<bool> alive = alive_;
  co_await state::waitStartupReady();
  // Home is there while the main screen is, that is while signed in.
  const std::function<bool()> homeThere = [alive, this] {
    // The order matters: the alive test comes first and stops the expression before session_ is
    // reached through a destroyed object.
    return !alive.expired() && session_.state().status == records::AuthStatus::loggedIn;
  };
  if (!homeThere()) co_return;
  try {
    std::function<QCoro::Task<bool>()> check = [this, homeThere]() -> QCoro::Task<bool> {
      // Tested again because the check may wait its turn in the queue, and the user may have
      // signed out or the screens may have gone by then. The same test is passed on to the check
      // for its own waits.
      if (!homeThere()) return notShown();
      return popupCheck_.check(homeThere);
    };
    auto checking = ui::runSerialized<bool>(std::move(check));
    co_await std::move(checking);
  } catch (const std::exception&) {
    // the pop-up check never reaches the user
  }
}

// The key is taken by value because the coroutine outlives the caller's local variable.
QCoro::Task<> AccountScreens::showInviteRate(std::string userKey) {
  std::weak_ptr<bool> alive = alive_;
  // Removes the previous user's highlight before the wait, so it never shows beside the new
  // account.
  me_.setInviteRate(std::nullopt);
  std::optional<double> rate;
  try {
    rate = effectiveCommissionRate(co_await loadInviteData(client_));
  } catch (const std::exception&) {
    // no highlight; the invite panel shows the failure when opened
  }
  // Drops an answer that comes too late: if A's request is still running when B signs in, the
  // current key is B's and A's rate is ignored. After a failed load the rate is still none.
  if (!alive.expired() && lists_.userKey() == userKey) me_.setInviteRate(rate);
}

// Called after account changes as well as model changes, so the mark is worked out again when the
// user changes even if the notices model stays quiet.
void AccountScreens::showNoticeDot() {
  ui_.session()->setProperty("unseenNotice", noticesModel_.unseen());
}

}  // namespace nerovik::account
