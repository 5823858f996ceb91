// Windows backend on the service control manager: one service in its own process that accepts
// only STOP.
#include <windows.h>

#include <cstdio>

#include "platform/service/service.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::service {
namespace {

// The dispatcher calls back through plain functions, so the one service's data lives here.
std::wstring g_name;
std::function<int()> g_service_main;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;

bool Report(DWORD state, DWORD exit_code) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exit_code;
  return SetServiceStatus(g_status_handle, &status) != FALSE;
}

DWORD WINAPI ServiceControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOPPED, 0);
      std::fflush(stdout);
      ExitProcess(0);
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Called by the service control manager on a thread of its own; the start arguments are unused.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerExW(g_name.c_str(), ServiceControlHandler, nullptr);
  if (g_status_handle == nullptr) return;
  if (!Report(SERVICE_RUNNING, 0)) return;
  int code = g_service_main();
  Report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

class ScmServiceHost : public ServiceHost {
 public:
  int Run(const std::string& name, std::function<int()> service_main) override {
    g_name = wintext::WidenUtf8(name);
    g_service_main = std::move(service_main);
    SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
      DWORD code = GetLastError();
      char* text = nullptr;
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
      std::string reason = text != nullptr ? text : "";
      if (text != nullptr) LocalFree(text);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
      }
      std::fprintf(stderr, "Error: %s (os error %lu)\n", reason.c_str(),
                   static_cast<unsigned long>(code));
      return 1;
    }
    return 0;
  }
};

}  // namespace

std::unique_ptr<ServiceHost> MakeSystemServiceHost() {
  return std::make_unique<ScmServiceHost>();
}

}  // namespace platform::service
