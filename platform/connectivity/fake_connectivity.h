#pragma once
// Test double of the connectivity watch: the test sets the types and reports changes itself.

#include <functional>

#include "platform/connectivity/connectivity.h"

namespace platform::connectivity {

class FakeConnectivityWatcher : public ConnectivityWatcher {
 public:
  ConnectionTypes Current() override { return types; }
  void Start(std::function<void(ConnectionTypes)> changed) override {
    changed_ = std::move(changed);
  }

  // Sets the types and reports them, as the system watch does after a change.
  void Report(ConnectionTypes now) {
    types = now;
    if (changed_) changed_(std::move(now));
  }
  bool Started() const { return static_cast<bool>(changed_); }

  ConnectionTypes types{ConnectionType::none};

 private:
  std::function<void(ConnectionTypes)> changed_;
};

}  // namespace platform::connectivity
