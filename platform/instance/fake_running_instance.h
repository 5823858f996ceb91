#pragma once

#include <functional>
#include <utility>

#include "platform/instance/running_instance.h"

namespace platform::instance {

// Test double: a running copy exists when `running` is set; Activate() plays a later start.
class FakeRunningInstance final : public RunningInstance {
 public:
  bool running = false;
  int activations = 0;

  bool ActivateExisting() override {
    if (running) ++activations;
    return running;
  }
  void Announce(std::function<void()> activate) override { activate_ = std::move(activate); }
  void Activate() {
    if (activate_) activate_();
  }

 private:
  std::function<void()> activate_;
};

}  // namespace platform::instance
