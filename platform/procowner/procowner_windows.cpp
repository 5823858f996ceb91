// Windows: the owner-process tables of iphlpapi.dll, then the process's image path.
// The Windows headers must come in this order.
#include <winsock2.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/procowner/procowner.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::procowner {

namespace {

using GetTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, int, ULONG);
using QueryImageFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

struct Api {
  GetTableFn tcp = nullptr;
  GetTableFn udp = nullptr;
  QueryImageFn image = nullptr;
  std::string error;
};

const Api& LoadApi() {
  static const Api api = [] {
    Api a;
    HMODULE iphlp = LoadLibraryW(L"iphlpapi.dll");
    if (iphlp == nullptr) {
      a.error = "LoadLibrary iphlpapi.dll failed: " + std::to_string(GetLastError());
      return a;
    }
    a.tcp = reinterpret_cast<GetTableFn>(
        reinterpret_cast<void*>(GetProcAddress(iphlp, "GetExtendedTcpTable")));
    a.udp = reinterpret_cast<GetTableFn>(
        reinterpret_cast<void*>(GetProcAddress(iphlp, "GetExtendedUdpTable")));
    HMODULE kernel = LoadLibraryW(L"kernel32.dll");
    if (kernel == nullptr) {
      a.error = "LoadLibrary kernel32.dll failed: " + std::to_string(GetLastError());
      return a;
    }
    a.image = reinterpret_cast<QueryImageFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "QueryFullProcessImageNameW")));
    if (a.tcp == nullptr || a.udp == nullptr || a.image == nullptr) {
      a.error = "GetProcAddress failed: " + std::to_string(GetLastError());
    }
    return a;
  }();
  return api;
}

}  // namespace

Owner FindOwner(bool tcp, const std::vector<uint8_t>& ip, uint16_t port) {
  Owner owner;
  const Api& api = LoadApi();
  if (!api.error.empty()) {
    owner.error = api.error;
    return owner;
  }
  bool v6 = ip.size() == 16;
  ULONG family = v6 ? 23 : 2;
  std::vector<uint8_t> buffer(8);
  DWORD size = static_cast<DWORD>(buffer.size());
  for (;;) {
    DWORD rc = (tcp ? api.tcp : api.udp)(buffer.data(), &size, FALSE, family, tcp ? 4 : 1, 0);
    if (rc == 0) break;
    if (rc != 122) {
      owner.error = "syscall error: " + std::to_string(rc);
      return owner;
    }
    buffer.resize(size);
  }
  long pid = SearchOwnerRows(ParseOwnerTable(buffer.data(), size, tcp, v6), tcp, ip, port);
  if (pid < 0) {
    owner.error = "process not found";
    return owner;
  }
  if (pid == 0) {
    owner.path = ":System Idle Process";
    return owner;
  }
  if (pid == 4) {
    owner.path = ":System";
    return owner;
  }
  HANDLE process = OpenProcess(0x1000, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    owner.error = "OpenProcess failed: " + std::to_string(GetLastError());
    return owner;
  }
  std::vector<wchar_t> path(32768);
  DWORD len = static_cast<DWORD>(path.size());
  if (api.image(process, 0, path.data(), &len)) {
    owner.path = wintext::NarrowUtf16(std::wstring_view(path.data(), len));
  } else {
    owner.error = "QueryFullProcessImageNameW failed: " + std::to_string(GetLastError());
  }
  CloseHandle(process);
  return owner;
}

}  // namespace platform::procowner
