#pragma once
// Opens a web page in the user's browser through the desktop shell.
//
// Only http and https URLs go to the shell, and only without quotes or control characters: on
// Windows an elevated app hands the URL to explorer.exe as one quoted argument (WindowsShell),
// which a quote would end.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nerovik::platform::urlopener {

struct OpenResult {
  bool opened = false;
  // The shell's own answer: ShellExecute's value on Windows (above 32 is success); 1 or 0 on
  // Linux; 0 when the URL was refused before reaching the shell.
  std::int64_t resultCode = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual OpenResult Open(std::string_view url) = 0;
};

// The desktop's opener: the shell's "open" of the URL on Windows, the desktop's URL handler on
// Linux.
std::unique_ptr<UrlOpener> NewSystemUrlOpener();

// An http or https URL (scheme in any case) with something after "://", and no quote, apostrophe
// or control character.
bool IsOpenableWebUrl(std::string_view url);
// The URL as the Windows shell gets it: every byte outside the URL character set (blanks,
// non-ASCII bytes, "<", ">", "\\", "^", "`", "{", "|", "}") percent-encoded, so that it stays one
// argument and reads the same in any code page. Meant for URLs IsOpenableWebUrl accepts.
std::string PercentEncodedForShell(std::string_view url);
// ShellExecute reports success with a value above 32.
inline bool ShellExecuteSucceeded(std::int64_t resultCode) {
  return resultCode > 32;
}

}  // namespace nerovik::platform::urlopener
