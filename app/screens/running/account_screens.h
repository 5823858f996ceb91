#pragma once
// The Me and notices pages and Home's plan warning banner as the running app makes them: their
// models over the panel session and the notices list of the signed-in user, handed to the shell.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/renew_reminder.h"
#include "app/panel/panel_fwd.h"
#include "app/panel/panel_list.h"
#include "app/screens/account/account_lists.h"
#include "app/screens/account/me_page_model.h"
#include "app/screens/account/notice_seen.h"
#include "app/screens/account/notices_page.h"
#include "app/screens/account/notices_page_model.h"
#include "app/screens/account/plan_warning_banner.h"
#include "app/screens/account/popup_notice_check.h"
#include "app/screens/running/change_password_panel.h"
#include "app/screens/running/me_row_panels.h"
#include "app/screens/running/me_update_check.h"
#include "app/state/state_fwd.h"
#include "app/state/subscription.h"
#include "app/storage/storage_fwd.h"
#include "app/update/installer_launcher.h"
#include "app/update/update_dialog_model.h"

class QNetworkAccessManager;
class QQmlEngine;

namespace nerovik::panel {
struct PanelState;
}  // namespace nerovik::panel
namespace nerovik::signin {
class AccountRefresh;
}
namespace nerovik::ui {
class UiApp;
}

namespace nerovik::account {

// Made once after the services; lives as long as they do. The pages reach the models as the
// context objects "meScreen", "meRowPanels", "noticesScreen" and "passwordScreen", Home the banner
// (`banner`), the update dialog as "updateDialog"; the notices' unread mark is the shell's dot,
// an announced newer version its title bar's badge. Home's first frame starts the pop-up notice
// check.
class AccountScreens : public QObject {
 public:
  struct Sources {
    panel::PanelClient& client;
    panel::PanelNotifier& session;
    storage::PreferencesStore& preferences;
    storage::BlobStore& blobs;
    QString appVersion;
    // Where the plan warnings reach the desktop; none: the banner only.
    ::platform::notifications::Notifier* notifier = nullptr;
    // The newest notice for the pop-up at start; none: no pop-up.
    panel::PanelList<std::optional<panel::Notice>>* popupNotice = nullptr;
    // The site the about dialog's "Visit website" opens and invite links are made on.
    std::function<QString()> siteUrl = {};
    // Behind "Refresh subscription" and the next period; none: those rows do nothing.
    signin::AccountRefresh* accountRefresh = nullptr;
    // Opens an http(s) address in the browser (the web dashboard); none: the system's.
    std::function<bool(const QString&)> openUrl = {};
    // Whether "Live support" shows (the loaded configuration offers a channel); none: hidden.
    // Its tap asks the shell's session for the support chat.
    std::function<bool()> canContactSupport = {};
    // The settings the connection, appearance and language rows show, and when the official
    // subscription was last updated; none: the defaults and "Not updated".
    state::AppProviders* settings = nullptr;
    // Where the settings rows' switches and choices go; none: they do nothing.
    state::AppActions* settingsActions = nullptr;
    // The bootstrap configuration "Check for updates" fetches again and the title bar's badge
    // follows; none: the row does nothing and no badge shows.
    panel::RemoteConfigService* remoteConfig = nullptr;
    // What the update dialog downloads the installer with (it follows the app's proxy choice);
    // none: a manager of its own.
    QNetworkAccessManager* network = nullptr;
    // Starts the checked installer; none: installing is unavailable.
    update::InstallerLauncher* installer = nullptr;
    // Ends the app once the installer started (or from the forced update's quit link).
    std::function<void()> quitApp = {};
  };

  AccountScreens(Sources sources, ui::UiApp& ui);

  void exposeTo(QQmlEngine& engine);

  MePageModel& me() { return me_; }
  NoticesPageModel& notices() { return noticesModel_; }
  PlanWarningBannerModel& banner() { return banner_; }
  ChangePasswordPanel& password() { return password_; }
  MeRowPanels& rowPanels() { return rowPanels_; }
  // None without a bootstrap configuration service.
  update::UpdateDialogModel* updateDialog() { return updateDialog_.get(); }
  // The update check over the held configuration, without messages; nothing without a
  // bootstrap configuration service.
  void checkForUpdateSilently();

 private:
  void showAccount(const panel::PanelState& state);
  void showSettings();
  void followSettings(state::AppProviders& settings);
  QString lastUpdatedText() const;
  void showNoticeDot();
  QCoro::Task<> checkPopupNotice();
  // The automatic update check once start-up is done.
  QCoro::Task<> offerUpdateAfterStartup();
  // The invite row's commission rate for the user just signed in; none until it arrives.
  QCoro::Task<> showInviteRate(std::string userKey);

  panel::PanelClient& client_;
  panel::PanelNotifier& session_;
  ui::UiApp& ui_;
  std::unique_ptr<desktop::RenewReminder> reminder_;
  AccountLists lists_;
  NoticeSeenState seen_;
  NoticesPage noticesPage_;
  NoticesPageModel noticesModel_;
  MePageModel me_;
  PlanWarningBannerModel banner_;
  PopupNoticeCheck popupCheck_;
  ChangePasswordPanel password_;
  MeRowPanels rowPanels_;
  state::AppProviders* settings_;
  std::unique_ptr<MeUpdateCheck> updates_;
  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
  update::UnavailableInstallerLauncher noInstaller_;
  std::unique_ptr<update::UpdateDialogModel> updateDialog_;
  std::vector<state::Subscription> settingsFollows_;
  std::optional<std::string> shownUserKey_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::account
