#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {
namespace {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// explorer.exe opens the URL in the user's browser even when this process runs elevated.
class ExplorerUrlOpener final : public UrlOpener {
 public:
  OpenResult Open(std::string_view url) override {
    if (!IsOpenableWebUrl(url)) return {};
    const std::wstring quoted = L"\"" + Widen(url) + L"\"";
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", L"explorer.exe", quoted.c_str(), nullptr, SW_SHOWNORMAL));
    return {ShellExecuteSucceeded(result), static_cast<std::int64_t>(result)};
  }
};

}  // namespace

std::unique_ptr<UrlOpener> NewSystemUrlOpener() {
  return std::make_unique<ExplorerUrlOpener>();
}

}  // namespace nerovik::platform::urlopener
