/*
 * Builds the complete line first, stamp included, then writes and flushes it under one lock; the
 * stamp is local time.
 */
#include "log/printer.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace tarsel::log {

std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const std::time_t t = seconds.count();
  std::tm local{};
  localtime_r(&t, &local);
  std::string zone = "Z";
  if (local.tm_gmtoff != 0) {
    // The sign is taken off before dividing, so that it appears once: -12600 s gives 210 minutes
    // and the zone "-03:30".
    const long offset = local.tm_gmtoff;
    const long abs_minutes = (offset < 0 ? -offset : offset) / 60;
    zone = fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs_minutes / 60, abs_minutes % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     nanos.count(), zone);
}

void PrintLine(std::string_view level_name, std::string_view message) {
  static std::mutex mu;  // keeps lines from different tasks whole
  std::string line = fmt::format("{} {} {}\n", Timestamp(), level_name, message);
  // Formatting is finished by now, so other threads wait only for the write and the flush.
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarsel::log
