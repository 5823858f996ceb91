#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "app/state/connectivity.h"

namespace platform::connectivity {
class ConnectivityWatcher;
}

namespace nerovik::desktop {

// The machine's connection changes, from the system watch's thread to the app's: each list
// that differs from the one before reaches the listener on the thread that made this object.
class DesktopConnectivity : public state::ConnectivitySource {
 public:
  explicit DesktopConnectivity(::platform::connectivity::ConnectivityWatcher& watcher);
  ~DesktopConnectivity() override;

  [[nodiscard]] state::Subscription subscribe(Listener listener) override;

 private:
  struct Shared;
  void deliver(std::vector<state::ConnectionKind> kinds);

  ::platform::connectivity::ConnectivityWatcher& watcher_;
  QObject context_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace nerovik::desktop
