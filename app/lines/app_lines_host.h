#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lines/group_delays.h"
#include "app/lines/lines_controller.h"
#include "app/lines/lines_page.h"
#include "app/storage/delay_cache.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::control {
class AppServices;
}

namespace nerovik::lines {

// The line actions of Home and the Lines page over the app's services: the lines of the current
// group as the core reports them, the choice written into the profile and sent to the core
// through the controller, the connect switch, the app's one group delay test.
class AppLinesHost final : public LinesHost {
 public:
  // What the screens around the pages do.
  struct Shell {
    std::function<void(const QString& text, const QString& icon)> toast;
    std::function<void(const QString& text, std::function<void()> retry)> error;
    std::function<void()> openHome;
    // The recent lines, and telling them of a line chosen by hand.
    std::function<std::vector<std::string>()> recentLines;
    std::function<void(const std::string&)> rememberLine;
    // Refreshes the account and the subscription: none on success, else the error text.
    std::function<QCoro::Task<std::optional<QString>>()> refreshSubscription;
  };

  AppLinesHost(control::AppServices& services, storage::BlobStore& blobs, Shell shell);
  ~AppLinesHost() override;

  LinesState linesState() const override;
  QCoro::Task<void> setAutoSelect(bool on) override;
  QCoro::Task<void> selectLine(std::string name) override;
  void showToast(const QString& text, const QString& icon) override;
  records::ConnStatus connectionStatus() const override;
  bool connecting() const override;
  QCoro::Task<std::optional<QString>> toggleConnection() override;
  void showErrorWithAction(const QString& text, std::function<void()> retry) override;
  void openHomeTab() override;
  QCoro::Task<void> testGroupDelays() override;
  QCoro::Task<std::optional<QString>> refreshSubscription() override;

  std::vector<std::string> recentLines() const;
  // The app's one cache of measured delays.
  storage::DelayCache& delayCache() { return *delayCache_; }
  // The delays the lines of `state` show (none before any test), each under the test URL of
  // the proxy really behind it.
  std::map<std::string, std::optional<std::int64_t>> delaysOf(const LinesState& state) const;

 private:
  class ProvidersDelayState;
  // The line choice of the current group; none without one.
  std::optional<desktop::LinesController> lineChoice() const;
  DelayTestContext delayContext();

  control::AppServices& services_;
  Shell shell_;
  std::unique_ptr<ProvidersDelayState> delayState_;
  std::unique_ptr<DelayTestApi> delayApi_;
  std::unique_ptr<storage::DelayCache> delayCache_;
  SharedGroupTest groupTest_;
};

}  // namespace nerovik::lines
