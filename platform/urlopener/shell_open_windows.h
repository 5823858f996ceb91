#pragma once
// The shell's "open" verb for both Windows openers. Include it after windows.h and shellapi.h.
#include <cstdint>
#include <string>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {

// ShellExecuteW's "open" of `file` with `parameters` (none: null), as an OpenResult.
inline OpenResult ShellOpen(const wchar_t* file, const wchar_t* parameters) {
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOWNORMAL));
  return {ShellExecuteSucceeded(result), static_cast<std::int64_t>(result)};
}

// A URL that is percent-encoded ASCII by now (PercentEncodedForShell), so a plain widening is
// exact.
inline std::wstring WidenAscii(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace nerovik::platform::urlopener
