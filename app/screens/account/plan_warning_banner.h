#pragma once
// The plan warning banner at the top of Home, and the desktop reminder it starts: the warnings
// of the signed-in user's plan, less the ones closed in this run.
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/panel/panel_records.h"
#include "app/panel/plan_warning.h"

namespace nerovik::account {

class PlanWarningBannerModel : public QObject {
  Q_OBJECT
  // Each: icon, title, body, urgent.
  Q_PROPERTY(QVariantList warnings READ warnings NOTIFY changed)
  Q_PROPERTY(bool urgent READ urgent NOTIFY changed)
  Q_PROPERTY(QString renewLabel READ renewLabel NOTIFY changed)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY changed)

 public:
  struct Actions {
    // The desktop reminder (RenewReminder::remind); it ignores calls while it runs.
    std::function<void(const std::vector<panel::PlanWarning>&)> remind;
    // "Renew": the Plans tab.
    std::function<void()> openPlans;
    std::function<QDateTime()> now;
  };

  explicit PlanWarningBannerModel(Actions actions, QObject* parent = nullptr);

  // The signed-in user's subscription and key (none and "" when signed out). A changed
  // subscription record starts the reminder.
  void setAccount(std::optional<panel::UserSubscription> subscription, std::string userKey);
  // After the banner's first frame: the reminder runs once as well.
  Q_INVOKABLE void shown();
  // Hides every warning shown now, for the rest of the run.
  Q_INVOKABLE void dismiss();
  Q_INVOKABLE void renew();
  // Re-reads the warnings at the current time (the clock moved).
  void refresh() { emit changed(); }

  QVariantList warnings() const;
  bool urgent() const;
  QString renewLabel() const;
  QString closeLabel() const;

 signals:
  void changed();

 private:
  std::vector<panel::PlanWarning> current() const;
  std::vector<panel::PlanWarning> visible() const;
  void checkRenewReminder();

  Actions actions_;
  std::optional<panel::UserSubscription> subscription_;
  std::string userKey_;
  std::set<std::string> seen_;
};

}  // namespace nerovik::account
