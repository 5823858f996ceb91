#pragma once
// "Check for updates" on the Me page and the title bar: the row's texts from the held bootstrap
// configuration, the check the user starts, which fetches the configuration again and tells the
// outcome, and the automatic check after start-up and on every newly published configuration,
// which offers a version once per run unless the update is forced.
#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <set>

#include "app/panel/panel_fwd.h"
#include "app/screens/account/me_page_model.h"

namespace nerovik::panel {
struct RemoteConfig;
}  // namespace nerovik::panel

namespace nerovik::account {

class MeUpdateCheck {
 public:
  struct Parts {
    panel::RemoteConfigService& remoteConfig;
    QString appVersion;
    std::function<void(const QString& text, bool error, const QString& icon)> toast;
    // A newer version is announced in `config`: the shell's update dialog; false when one is
    // open already.
    std::function<bool(const panel::RemoteConfig& config)> showUpdate;
    // What the row shows may have changed.
    std::function<void()> changed;
  };

  explicit MeUpdateCheck(Parts parts);

  // The announced newer version, and whether no configuration could be had. While the first
  // configuration is still being fetched (at start-up or by a check) that is not a failure.
  MePageModel::UpdateState state() const;
  // One at a time: a tap while a check runs does nothing.
  QCoro::Task<> check();
  // Over the held configuration, silent; nothing while the user's check runs (it shows its own).
  void checkSilently();

 private:
  void offer(const panel::RemoteConfig& config, bool manual);

  Parts parts_;
  bool checking_ = false;
  // Versions offered this run in a dialog that was not forced.
  std::set<QString> offered_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::account
