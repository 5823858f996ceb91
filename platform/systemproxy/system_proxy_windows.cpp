// The per-user WinINet proxy: set through InternetSetOption so that running programs are told,
// read back through InternetQueryOption. The bypass list is WinINet's ";"-separated form with
// "<local>" kept when given.
#include <windows.h>
#include <wininet.h>

#include <string>

#include "platform/systemproxy/system_proxy.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::systemproxy {
namespace {

std::optional<std::string> ApplyOptions(INTERNET_PER_CONN_OPTIONW* options, DWORD count) {
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.pszConnection = nullptr;
  list.dwOptionCount = count;
  list.pOptions = options;
  if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)))
    return "InternetSetOption failed with error " + std::to_string(GetLastError());
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  return std::nullopt;
}

class WinInetSystemProxy : public SystemProxy {
 public:
  std::optional<std::string> Enable(std::uint16_t port,
                                    const std::vector<std::string>& bypass) override {
    std::wstring server =
        wintext::WidenUtf8(std::string(kLoopbackHost) + ":" + std::to_string(port));
    std::string joined;
    for (const auto& entry : bypass) {
      if (entry.empty()) continue;
      if (!joined.empty()) joined += ';';
      joined += entry;
    }
    std::wstring bypass_text = wintext::WidenUtf8(joined);
    INTERNET_PER_CONN_OPTIONW options[3]{};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[1].Value.pszValue = server.data();
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[2].Value.pszValue = bypass_text.data();
    return ApplyOptions(options, 3);
  }

  std::optional<std::string> Disable() override {
    INTERNET_PER_CONN_OPTIONW option{};
    option.dwOption = INTERNET_PER_CONN_FLAGS;
    option.Value.dwValue = PROXY_TYPE_DIRECT;
    return ApplyOptions(&option, 1);
  }

  std::optional<ProxySetting> Read() override {
    INTERNET_PER_CONN_OPTIONW options[3]{};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof(list);
    list.dwOptionCount = 3;
    list.pOptions = options;
    DWORD size = sizeof(list);
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
      return std::nullopt;
    ProxySetting setting;
    setting.enabled = (options[0].Value.dwValue & PROXY_TYPE_PROXY) != 0;
    // "host:port", or "http=host:port;https=..." per protocol: the http entry counts.
    std::string server = wintext::NarrowUtf16(options[1].Value.pszValue);
    if (const auto http = server.find("http="); http != std::string::npos) {
      server = server.substr(http + 5);
      server = server.substr(0, server.find(';'));
    }
    if (const auto colon = server.rfind(':'); colon != std::string::npos) {
      setting.host = server.substr(0, colon);
      try {
        const int port = std::stoi(server.substr(colon + 1));
        if (port > 0 && port <= 65535) setting.port = static_cast<std::uint16_t>(port);
      } catch (...) {
      }
    } else {
      setting.host = server;
    }
    std::string bypass = wintext::NarrowUtf16(options[2].Value.pszValue);
    std::size_t start = 0;
    while (start <= bypass.size()) {
      const auto end = bypass.find(';', start);
      const std::string entry =
          bypass.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!entry.empty()) setting.bypass.push_back(entry);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (options[1].Value.pszValue != nullptr) GlobalFree(options[1].Value.pszValue);
    if (options[2].Value.pszValue != nullptr) GlobalFree(options[2].Value.pszValue);
    return setting;
  }
};

}  // namespace

std::unique_ptr<SystemProxy> MakeGnomeSystemProxy() {
  return nullptr;
}
std::unique_ptr<SystemProxy> MakeKdeSystemProxy(std::optional<std::filesystem::path>) {
  return nullptr;
}
std::unique_ptr<SystemProxy> MakeDesktopSystemProxy() {
  return std::make_unique<WinInetSystemProxy>();
}

}  // namespace platform::systemproxy
