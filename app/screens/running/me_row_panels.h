#pragma once
// What the Me page's account rows open and run: the devices, e-mail reminders and invite panels
// (one at a time, each made afresh when opened), the next traffic period after its confirmation,
// the subscription refresh and the web dashboard.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "app/panel/panel_fwd.h"
#include "app/screens/account/invite_panel_model.h"
#include "app/screens/account/reminder_settings.h"
#include "app/screens/account/reminder_settings_model.h"
#include "app/ui/online_devices_model.h"

namespace nerovik::signin {
class AccountRefresh;
}

namespace nerovik::account {

class MeRowPanels : public QObject {
  Q_OBJECT
  // "", "devices", "reminders" or "invite".
  Q_PROPERTY(QString open READ open NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY changed)
  Q_PROPERTY(QObject* devices READ devices NOTIFY changed)
  Q_PROPERTY(QObject* reminders READ reminders NOTIFY changed)
  Q_PROPERTY(QObject* invite READ invite NOTIFY changed)
  // The next-period question (title, icon, message, confirmLabel, cancelLabel); empty: none.
  Q_PROPERTY(QVariantMap question READ question NOTIFY changed)

 public:
  struct Sources {
    panel::PanelClient& client;
    panel::PanelNotifier& session;
    // The "refresh my account" chain; none: the refresh row does nothing.
    signin::AccountRefresh* refresh = nullptr;
    // The site the invite link is made on.
    std::function<QString()> siteUrl;
    // (text, error, icon); the icon may be empty.
    std::function<void(const QString&, bool, const QString&)> toast;
    // An error toast whose one button retries.
    std::function<void(const QString&, std::function<void()>)> toastWithRetry;
    // Opens an http(s) address in the browser; false when refused or not started.
    std::function<bool(const QString&)> openUrl;
    std::function<void(const QString&)> copy;
  };

  explicit MeRowPanels(Sources sources, QObject* parent = nullptr);
  ~MeRowPanels() override;

  // The rows this object serves: "devices", "reminders", "invite", "newPeriod", "refresh",
  // "dashboard"; false for any other.
  bool openRow(const QString& key);
  bool refreshing() const { return refreshing_; }

  QString open() const { return open_; }
  QString title() const;
  QString closeLabel() const;
  QObject* devices() const { return devices_.get(); }
  QObject* reminders() const { return open_ == u"reminders" ? reminders_.get() : nullptr; }
  QObject* invite() const { return invite_.get(); }
  QVariantMap question() const { return question_; }

  Q_INVOKABLE void close();
  Q_INVOKABLE void answer(bool confirmed);

 signals:
  void changed();

 private:
  void show(const QString& key);
  QCoro::Task<> refreshSubscription();
  QCoro::Task<> startNewPeriod();
  QCoro::Task<> openWebDashboard();

  Sources sources_;
  ReminderSettings reminderSettings_;
  QString open_;
  std::unique_ptr<ui::OnlineDevicesModel> devices_;
  // One for the run: it listens to the session for good. Its refusals toast only while open.
  std::unique_ptr<ReminderSettingsModel> reminders_;
  std::unique_ptr<InvitePanelModel> invite_;
  QVariantMap question_;
  bool refreshing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::account
