#pragma once
// Test double of the autostart entry: a flag in memory, with refusals on demand.

#include <string>
#include <vector>

#include "platform/autostart/autostart.h"

namespace platform::autostart {

class FakeAutoLaunch : public AutoLaunch {
 public:
  bool IsEnabled() override { return enabled; }
  bool Enable() override {
    calls.push_back("enable");
    if (refuse) return false;
    enabled = true;
    return true;
  }
  bool Disable() override {
    calls.push_back("disable");
    if (refuse) return false;
    enabled = false;
    return true;
  }
  bool enabled = false;
  bool refuse = false;             // Enable and Disable fail and change nothing
  std::vector<std::string> calls;  // "enable", "disable"
};

}  // namespace platform::autostart
