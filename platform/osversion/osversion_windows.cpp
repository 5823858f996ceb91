#include <windows.h>

#include "platform/osversion/osversion.h"

namespace nerovik::platform::osversion {
namespace {

// RtlGetVersion answers with the real version; GetVersionEx is shimmed by the application
// manifest and reports 6.2 to programs that do not declare newer systems.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

class WindowsVersionQuery final : public VersionQuery {
 public:
  Version Query() const override {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return {};
    FARPROC proc = GetProcAddress(ntdll, "RtlGetVersion");
    if (proc == nullptr) return {};
    auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(proc));
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);  // 284 bytes: the extended record
    static_assert(sizeof(OSVERSIONINFOEXW) == 284);
    if (rtl_get_version(&info) != 0) return {};
    return Version{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
  }
};

}  // namespace

std::unique_ptr<VersionQuery> NewSystemVersionQuery() {
  return std::make_unique<WindowsVersionQuery>();
}

}  // namespace nerovik::platform::osversion
