#pragma once

#include <QString>
#include <functional>

namespace nerovik::shell {

// Masks secrets in a text before it is stored.
using RedactText = std::function<QString(const QString&)>;

// Appends one entry to "nv-errors.log" in `homeDir`: the local time, a blank and the message;
// the label; the stack trace; a blank line. The whole entry goes through `redact`. A file larger
// than 262144 bytes is first moved to "nv-errors.log.old". Never fails to its caller.
void AppendErrorLog(const QString& homeDir, const QString& message, const QString& stackTrace,
                    const QString& label, const RedactText& redact = {});

// Sends errors that nothing handled to the error log: exceptions that end the program (label
// "uncaught async error") and the errors Qt reports (labelled with Qt's context).
void InstallErrorHandlers(QString homeDir, RedactText redact = {});

}  // namespace nerovik::shell
