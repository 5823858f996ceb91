#pragma once
// Test double of the desktop proxy setting: keeps it in memory, records every change and can be
// told to fail or to read as unreadable.

#include <optional>
#include <string>
#include <vector>

#include "platform/systemproxy/system_proxy.h"

namespace platform::systemproxy {

class FakeSystemProxy : public SystemProxy {
 public:
  std::optional<std::string> Enable(std::uint16_t port,
                                    const std::vector<std::string>& bypass) override {
    calls.push_back("enable " + std::to_string(port));
    if (fail_with) return fail_with;
    setting = ProxySetting{true, kLoopbackHost, port, bypass};
    return std::nullopt;
  }
  std::optional<std::string> Disable() override {
    calls.push_back("disable");
    if (fail_with) return fail_with;
    setting.enabled = false;
    return std::nullopt;
  }
  std::optional<ProxySetting> Read() override {
    calls.push_back("read");
    if (unreadable) return std::nullopt;
    return setting;
  }

  ProxySetting setting;                  // what the desktop says now; tests may change it
  std::vector<std::string> calls;        // "enable <port>", "disable", "read"
  std::optional<std::string> fail_with;  // Enable and Disable fail with this text
  bool unreadable = false;               // Read answers nullopt
};

}  // namespace platform::systemproxy
