#pragma once
// The core process that the service started last, if any.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "helper/service/core_log_buffer.h"
#include "platform/process/process.h"

namespace helper::service {

class CoreProcessSlot {
 public:
  // How long a stop waits for the terminated core to end before it gives up for this time.
  static constexpr std::chrono::milliseconds kStopWait{1000};

  explicit CoreProcessSlot(std::shared_ptr<CoreLogBuffer> logs,
                           std::chrono::milliseconds stop_wait = kStopWait);

  // Stops the core held here, then starts `program` (read to its end) with `arg` as its only
  // argument, its standard error copied into the log buffer by a thread of its own. Both steps
  // happen under one lock, so overlapping starts and stops never leave two cores or one that is
  // not held here. Returns the empty text on success, else the failure text, which is also
  // appended to the log buffer.
  std::string StartCore(platform::process::PinnedExecutable& program, const std::string& arg,
                        const platform::process::EnvironmentChanges& env);

  // Terminates and reaps the core held here, if any. Always the empty text; a core that does not
  // end within the wait stays held, so the next stop or start tries again.
  std::string StopCore();

  bool HoldsCore() const;

 private:
  // With mutex_ held: true when the slot is empty afterwards.
  bool StopHeldCore();

  std::shared_ptr<CoreLogBuffer> logs_;
  std::chrono::milliseconds stop_wait_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::process::ChildProcess> core_;
};

}  // namespace helper::service
