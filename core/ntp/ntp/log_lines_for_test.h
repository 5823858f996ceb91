#pragma once
// Collects the engine's log lines from its creation, for tests that wait for a line.
#include <chrono>
#include <string>
#include <vector>

#include "log/log.h"

namespace tarsel::ntp::ntp::testing {

class NtpLogLines {
 public:
  NtpLogLines() : sub_(log::Subscribe()) {}
  ~NtpLogLines() { log::UnSubscribe(sub_); }
  NtpLogLines(const NtpLogLines&) = delete;
  NtpLogLines& operator=(const NtpLogLines&) = delete;

  // The first line seen that starts with `prefix`, waiting up to `wait` for it; "" if none came.
  std::string WaitFor(const std::string& prefix,
                      std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      for (const auto& line : lines_) {
        if (line.rfind(prefix, 0) == 0) return line;
      }
      if (std::chrono::steady_clock::now() > end) return "";
      if (auto e = sub_->ReceiveFor(std::chrono::milliseconds(50))) lines_.push_back(e->Payload);
    }
  }
  // The lines starting with `prefix` among those that came until the log was quiet for 200 ms
  // (one second at most).
  int Count(const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      auto e = sub_->ReceiveFor(std::chrono::milliseconds(200));
      if (!e) break;
      lines_.push_back(e->Payload);
    }
    int n = 0;
    for (const auto& line : lines_)
      n += line.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  log::Subscription sub_;
  std::vector<std::string> lines_;
};

}  // namespace tarsel::ntp::ntp::testing
