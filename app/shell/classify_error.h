#pragma once

#include <QString>
#include <exception>

#include "app/shell/error_info.h"

namespace nerovik::shell {

// The text the classification reads: for the HTTP client's failures its type, status, message
// and inner error joined with ": "; otherwise the error's own text without its first
// "Exception: ", trimmed.
QString errorRawText(const std::exception& error);
QString errorRawText(const QString& error);

// Turns a failure into what the user is shown: by the error's type, then by the words of its
// text, then (for finished user texts) the text itself, else by the stage. Logs
// "error (<stage>): <raw text>" unless `log` is false. Never fails.
ErrorInfo classifyError(const std::exception& error, NvErrorStage stage, bool log = true);
ErrorInfo classifyError(const QString& error, NvErrorStage stage, bool log = true);

// The message of the classified error, remembered in the ErrorRegistry.
QString userErrorText(const std::exception& error, NvErrorStage stage = NvErrorStage::generic);
QString userErrorText(const QString& error, NvErrorStage stage = NvErrorStage::generic);

// A panel failure's message as it is (already a user text); anything else via userErrorText.
QString errorText(const std::exception& error);

}  // namespace nerovik::shell
