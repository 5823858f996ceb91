#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

namespace nerovik::panel {

// Where the panel client gets its API base and the next one to try; the bootstrap
// configuration service is the app's one source.
class ApiBaseSource {
 public:
  virtual ~ApiBaseSource() = default;
  virtual QCoro::Task<QString> currentApiBase() = 0;
  // The base after `current` in the list, remembered as the rotated base; none with fewer than
  // two bases or when it would be `current` again.
  virtual std::optional<QString> nextApiBase(const QString& current) = 0;
};

}  // namespace nerovik::panel
