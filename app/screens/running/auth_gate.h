#pragma once
// The route gate's start and end steps: the work the application's home starts when it is
// placed and ends when it goes, in this order:
//   1. it observes the application's lifecycle: back in the foreground, the refreshes that are
//      due run at once instead of waiting for a tick;
//   2. it holds the performance overlay's key (Ctrl+Shift+P on the window) and listens to the
//      overlay's flag, recording while it is on, the report saved to the home directory and
//      uploaded to the bootstrap configuration's report address;
//   3. after the window's first frame, the app-level refresh schedule.
// Its end removes all three; a recording under way then goes on until its limit.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QQuickWindow;

namespace nerovik::state {
class AppRefreshSchedule;
}

namespace nerovik::ui {
class PerfOverlay;
class PerfRecorder;
}  // namespace nerovik::ui

namespace nerovik::running {

class AuthGate {
 public:
  struct Parts {
    QQuickWindow& window;
    ui::PerfOverlay& perf;
    ui::PerfRecorder& recorder;
    state::AppRefreshSchedule& schedule;
    // Read at each change of the overlay's flag: the folder reports are saved in and the
    // address they are uploaded to (empty: none).
    std::function<QString()> reportFolder;
    std::function<QString()> reportUploadAddress;
  };

  explicit AuthGate(Parts parts);
  // Ends the gate when it is still started.
  ~AuthGate();
  AuthGate(const AuthGate&) = delete;
  AuthGate& operator=(const AuthGate&) = delete;

  void start();
  void end();
  bool started() const { return hooks_ != nullptr; }

 private:
  void onPerformanceOverlayChanged();

  Parts parts_;
  // The lifecycle, flag and first-frame connections end with it.
  std::unique_ptr<QObject> hooks_;
};

}  // namespace nerovik::running
