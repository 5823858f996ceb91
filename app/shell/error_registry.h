#pragma once

#include <QString>
#include <optional>

#include "app/shell/error_info.h"

namespace nerovik::shell {

// The last 16 error messages shown, with their records, so that an element that only received
// the message can still offer the record's actions. Process-wide; any thread.
class ErrorRegistry {
 public:
  static constexpr int kCapacity = 16;

  // Makes the message the newest entry (dropping the oldest beyond the capacity); gives it back.
  static QString remember(const QString& message, const ErrorInfo& info);
  static std::optional<ErrorInfo> lookup(const QString& message);
};

}  // namespace nerovik::shell
