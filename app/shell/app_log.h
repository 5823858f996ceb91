#pragma once

#include <QString>
#include <functional>

#include "app/records/core_reports.h"

namespace nerovik::shell {

// Every line the app reports goes through AppLog::log: "[Nerovik] " and the redacted text,
// printed to the debug console, and, once the app controller exists, also handed to the
// entry sink (the logs list) as an entry of level app stamped with nowText().
class AppLog {
 public:
  using EntrySink = std::function<void(const records::Log&)>;

  static void log(const QString& text);
  // Installed together with the app controller; an empty sink only prints again.
  static void setEntrySink(EntrySink sink);
};

}  // namespace nerovik::shell
