#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "app/lines/app_lines_host.h"
#include "app/lines/home_screen.h"
#include "app/lines/lines_screen.h"
#include "app/state/state_cell.h"
#include "app/storage/storage_fwd.h"

class QQmlEngine;

namespace nerovik::control {
class AppServices;
}
namespace nerovik::desktop {
class RecentTrayLines;
}
namespace nerovik::ui {
class UiApp;
}

namespace nerovik::lines {

// Home and Lines as the app runs them: their models over the app's services, kept in step with
// the groups, the line choice, the delays, the connection and the settings, in the interface's
// language and theme. The pages reach the models as the context objects "homeScreen" and
// "linesScreen". Made once after the services; lives as long as they do.
class LineScreens : public QObject {
 public:
  LineScreens(control::AppServices& services, ui::UiApp& ui, storage::BlobStore& blobs,
              AppLinesHost::Shell shell);
  // The shell the running app gives the line actions: its toasts and tabs, and the app's one
  // list of recent lines, which the tray shares.
  static AppLinesHost::Shell appShell(ui::UiApp& ui, desktop::RecentTrayLines& recentLines);
  ~LineScreens() override;

  // Makes the two models reachable from the pages `engine` loads.
  void exposeTo(QQmlEngine& engine);

  AppLinesHost& host() { return host_; }
  HomeScreen& home() { return home_; }
  LinesScreen& lines() { return lines_; }

 private:
  void showLines();
  void showDelays(const LinesState& state);
  void showConnection();
  void showSettings();
  void followInterface();
  void showSubscription();
  void showSubscriptionError();
  void showLatestNotice();

  control::AppServices& services_;
  ui::UiApp& ui_;
  AppLinesHost host_;
  HomeScreen home_;
  LinesScreen lines_;
  std::vector<state::Subscription> follows_;
  // The panel session's listeners stay registered; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::lines
