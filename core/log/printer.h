#pragma once
// The text logger behind the engine log: one line per message on standard output,
// "<RFC 3339 time with nanoseconds> <LEVEL> <message>".
#include <string>
#include <string_view>

namespace tarsel::log {

// `level_name` is the upper-case name printed ("DEBUG", "INFO", "WARN", "ERROR", "FATAL").
void PrintLine(std::string_view level_name, std::string_view message);

// The time stamp used by PrintLine, e.g. "2026-01-02T03:04:05.123456789+01:00".
std::string Timestamp();

}  // namespace tarsel::log
