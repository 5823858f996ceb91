#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::instance {

// Finds the window of a copy of the program that already runs and brings it forward, so that a
// second start hands over to the first instead of opening another window.
class RunningInstance {
 public:
  virtual ~RunningInstance() = default;

  // Restores the running copy's window (also a hidden one), raises it and makes it the
  // foreground window. False when no copy runs.
  virtual bool ActivateExisting() = 0;

  // Makes this process the one that later starts find; `activate` runs on the UI thread each time
  // one of them asks to bring the window forward.
  virtual void Announce(std::function<void()> activate) = 0;
};

// A copy is found by its window class together with its window title.
std::unique_ptr<RunningInstance> MakeRunningInstance(const std::string& windowClass,
                                                     const std::string& title);

}  // namespace platform::instance
