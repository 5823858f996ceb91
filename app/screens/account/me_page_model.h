#pragma once
// The Me page for QML: who is signed in, the three figures, the account and security rows with
// their values, and the version line whose five quick taps switch the performance overlay.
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
  // icon, no tap).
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
  };

  explicit MePageModel(Actions actions, QObject* parent = nullptr);

  void setAccount(std::optional<panel::PanelUser> user,
                  std::optional<panel::UserSubscription> subscription,
                  panel::UserReminders reminders);
  void setInviteRate(std::optional<double> rate);
  void setVersion(QString version);
  // While a subscription refresh started here runs, its row spins and takes no tap.
  void setRefreshing(bool refreshing);
  Q_INVOKABLE void setWide(bool wide);
  void refresh() { emit changed(); }

  QString email() const { return user_ ? user_->email : QString(); }
  QString planLineText() const;
  QVariantList stats() const;
  QVariantList sections() const;
  QString signOutLabel() const;
  QString footer() const;
  QVariantMap aboutTexts() const;

  Q_INVOKABLE void tapRow(const QString& key);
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
  VersionTapCounter taps_;
};

}  // namespace nerovik::account
