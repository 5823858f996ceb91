#pragma once
// The system's text for a Win32 error code, for the Windows backends' failure reasons.
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::wintext {

// FormatMessage's text for `code` in the system's language, or "error <code>" when it has none.
// The characters of `trailing` are dropped from the end: the text ends in a line break, and
// some callers also drop its full stop or blanks.
inline std::string SystemErrorText(DWORD code, std::string_view trailing = "\r\n") {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out =
      n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && trailing.find(out.back()) != std::string_view::npos)
    out.pop_back();
  return out;
}

}  // namespace platform::wintext
