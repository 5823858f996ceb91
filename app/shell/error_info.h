#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "app/records/enum.h"

namespace nerovik::shell {

enum class NvErrorKind {
  portInUse,
  helperService,
  dns,
  timeout,
  tls,
  network,
  sessionExpired,
  panelServer,
  subscriptionDecrypt,
  coreStart,
  unknown,
};

// Where a failure happened; decides the texts when nothing about the error itself does.
NV_ENUM(NvErrorStage, "NvErrorStage", generic, connect, subscription, load, payment)

enum class NvErrorAction { retry, switchLine, contactSupport };

// What the user is shown for a failure: a title, a hint (may be empty) and the actions offered.
struct ErrorInfo {
  QString title;
  QString hint;
  std::vector<NvErrorAction> actions;

  // The texts of a kind, in the current interface language.
  static ErrorInfo forKind(NvErrorKind kind);
  // The texts when only the stage is known.
  static ErrorInfo forStage(NvErrorStage stage);
  // A message that is already a finished user text: offered with retry and contact support.
  static ErrorInfo finishedText(const QString& text);

  // The title alone, or title and hint joined as the interface language writes them.
  QString message() const;
  // Formats the message with `format` (a text that embeds it), remembers the result in the
  // ErrorRegistry with this record and gives it.
  QString remember(const std::function<QString(const QString&)>& format) const;

  bool operator==(const ErrorInfo&) const = default;
};

// The name written in logs: "generic", "connect", ...
QString stageName(NvErrorStage stage);

}  // namespace nerovik::shell
