#include <windows.h>
#include <wininet.h>

#include <string>

#include "platform/loopback_proxy/loopback_proxy.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::loopback_proxy {
void ResetLoopbackProxy(std::uint16_t mixedPort) {
  if (mixedPort == 0) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD type = 0;
  DWORD enabled = 0;
  DWORD size = sizeof(enabled);
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD || enabled == 0) {
    RegCloseKey(key);
    return;
  }
  wchar_t server[1024] = {};
  size = sizeof(server) - sizeof(wchar_t);  // leaves the terminator in place
  if (RegQueryValueExW(key, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(server),
                       &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    RegCloseKey(key);
    return;
  }
  if (!PointsAtLoopback(wintext::NarrowAscii(server), mixedPort)) {
    RegCloseKey(key);
    return;
  }
  DWORD off = 0;
  RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                 sizeof(off));
  RegCloseKey(key);

  INTERNET_PER_CONN_OPTIONW option{};
  option.dwOption = INTERNET_PER_CONN_FLAGS;
  option.Value.dwValue = PROXY_TYPE_DIRECT;
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.pszConnection = nullptr;
  list.dwOptionCount = 1;
  list.dwOptionError = 0;
  list.pOptions = &option;
  InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list));
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

}  // namespace platform::loopback_proxy
