#pragma once
// The thread body that copies one core's standard error into the log buffer.

#include <memory>
#include <string>
#include <string_view>

#include "helper/service/core_log_buffer.h"
#include "platform/process/process.h"

namespace helper::service {

// Longest line kept; the rest of a longer line is read and dropped, so a core that never writes
// a newline cannot make the service's memory grow.
inline constexpr std::size_t kMaxCoreLogLine = 64 * 1024;

// Reads `source` to its end and appends each line (without "\n" or "\r\n") to `logs`. Bytes that
// are not UTF-8 become U+FFFD and reading goes on: a reader that stopped early would leave the
// core writing into a pipe nobody drains.
void CoreStderrReader(std::unique_ptr<platform::process::ByteSource> source,
                      std::shared_ptr<CoreLogBuffer> logs);

// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string DecodeUtf8Lossy(std::string_view bytes);

}  // namespace helper::service
