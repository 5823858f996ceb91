#pragma once
// Desktop notifications: a title and a body shown by the desktop's notification service. The texts
// travel as arguments of the notification call, never inside a script or a command line.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::notifications {

// nullopt when the notification was shown, the failure text otherwise.
using ShowDone = std::function<void(std::optional<std::string> error)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Asks the desktop to show a notification. Returns at once; `done` runs later on the calling
  // thread's event loop, after at most `kShowLimitMs`, and never when the notifier is destroyed
  // first.
  virtual void Show(const std::string& title, const std::string& body, ShowDone done) = 0;
};

inline constexpr int kShowLimitMs = 15000;

// Linux: org.freedesktop.Notifications on the session bus, or on the bus at `bus_address` when
// one is given (needs a QCoreApplication), shown as coming from `app_name`.
std::unique_ptr<Notifier> MakeDesktopNotifier(const std::string& app_name,
                                              const std::string& bus_address = {});

}  // namespace platform::notifications
