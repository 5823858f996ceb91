#pragma once
// The Me page for QML: who is signed in, the three figures, the account, security, connection and
// other rows with their values and switches, and the version line whose five quick taps switch
// the performance overlay.
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "app/panel/panel_records.h"
#include "app/screens/account/version_tap_toggle.h"

namespace nerovik::account {

class MePageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString planLine READ planLineText NOTIFY changed)
  // Each: label, value, unit ("" for none).
  Q_PROPERTY(QVariantList stats READ stats NOTIFY changed)
  // Each: title and rows; a row: key, icon, title, value, highlight, busy (a spinner for the
  // icon, no tap), control ("", "switch" with `on`, or "segmented" with `options` of value and
  // label and `selected`) and chevron (rows without a control).
  Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
  Q_PROPERTY(QString signOutLabel READ signOutLabel NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)
  // The about dialog: version, powered, visit, gotIt.
  Q_PROPERTY(QVariantMap aboutTexts READ aboutTexts NOTIFY changed)

 public:
  struct Actions {
    // A row's key: "orders", "notices", "newPeriod", "refresh", "invite", "devices",
    // "password", "reminders", "support", "dashboard" ("about" opens the about dialog in the
    // page).
    std::function<void(const QString& key)> openRow;
    std::function<void()> signOut;
    std::function<void()> toggleOverlay;
    std::function<QDateTime()> now;
    // The site "Visit website" opens.
    std::function<QString()> siteUrl = {};
    // Whether the loaded configuration offers a way to reach support; none: it does not.
    std::function<bool()> canContactSupport = {};
    // A switch row's new value: "autoLaunch", "systemProxy" or "tun".
    std::function<void(const QString& key, bool on)> setSwitch = {};
    // "system", "light" or "dark".
    std::function<void(const QString& mode)> setThemeMode = {};
    // "zh" or "en".
    std::function<void(const QString& code)> setLocale = {};
    // "Check for updates"; `failed`: the configuration could not be had when the row was built.
    std::function<void(bool failed)> checkUpdates = {};
    // The refresh row's value: when the official subscription was last updated.
    std::function<QString()> lastUpdated = {};
  };

  // What the connection and appearance rows show.
  struct Settings {
    bool autoLaunch = false;
    bool systemProxy = false;
    bool tunEnabled = false;
    QString themeMode = QStringLiteral("system");
    // None: the interface follows the system's language.
    std::optional<QString> locale;
    bool operator==(const Settings&) const = default;
  };

  // The update row: the newer version the configuration announces (empty: none), and whether
  // the configuration could not be had.
  struct UpdateState {
    QString newVersion;
    bool failed = false;
    bool operator==(const UpdateState&) const = default;
  };

  explicit MePageModel(Actions actions, QObject* parent = nullptr);

  void setAccount(std::optional<panel::PanelUser> user,
                  std::optional<panel::UserSubscription> subscription,
                  panel::UserReminders reminders);
  void setInviteRate(std::optional<double> rate);
  void setVersion(QString version);
  // While a subscription refresh started here runs, its row spins and takes no tap.
  void setRefreshing(bool refreshing);
  void setSettings(Settings settings);
  void setUpdateState(UpdateState update);
  Q_INVOKABLE void setWide(bool wide);
  void refresh() { emit changed(); }

  QString email() const { return user_ ? user_->email : QString(); }
  QString planLineText() const;
  QVariantList stats() const;
  QVariantList sections() const;
  QString signOutLabel() const;
  QString footer() const;
  QVariantMap aboutTexts() const;

  // A switch row tapped anywhere flips its switch.
  Q_INVOKABLE void tapRow(const QString& key);
  Q_INVOKABLE void setSwitch(const QString& key, bool on);
  // A segment chosen on "appearance" or "language".
  Q_INVOKABLE void choose(const QString& key, const QString& value);
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void versionTapped();
  // "Visit website": the site in the browser; a refusal is not reported.
  Q_INVOKABLE void visitWebsite();

 signals:
  void changed();

 private:
  Actions actions_;
  std::optional<panel::PanelUser> user_;
  std::optional<panel::UserSubscription> subscription_;
  panel::UserReminders reminders_;
  std::optional<double> inviteRate_;
  QString version_;
  bool wide_ = true;
  bool refreshing_ = false;
  Settings settings_;
  UpdateState update_;
  VersionTapCounter taps_;
};

}  // namespace nerovik::account
