// Windows: ShellExecuteEx with the "runas" verb (the UAC prompt), the arguments joined into one
// command line quoted by the rules CommandLineToArgvW reads back; service state from the
// service control manager.
// The Windows headers must come in this order.
#include <windows.h>

#include <shellapi.h>

#include "platform/elevation/elevation.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::elevation {
namespace {

// One argument as CommandLineToArgvW splits it: quoted, with backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

class RunAsElevation : public Elevation {
 public:
  ElevatedRun Run(const std::string& program, const std::vector<std::string>& args,
                  Wait wait) override {
    const std::wstring file = wintext::WidenUtf8(program);
    std::wstring parameters;
    for (const auto& arg : args) {
      if (!parameters.empty()) parameters += L' ';
      parameters += QuoteArgument(wintext::WidenUtf8(arg));
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    ElevatedRun run;
    if (!ShellExecuteExW(&info)) {
      const DWORD error = GetLastError();
      run.error = error == ERROR_CANCELLED
                      ? "administrator rights were not granted"
                      : "cannot start " + program + ": error " + std::to_string(error);
      return run;
    }
    run.started = true;
    if (info.hProcess == nullptr) return run;
    if (wait == Wait::forExit) {
      WaitForSingleObject(info.hProcess, INFINITE);
      DWORD code = 0;
      if (GetExitCodeProcess(info.hProcess, &code)) run.exit_code = static_cast<int>(code);
    }
    CloseHandle(info.hProcess);
    return run;
  }

  ServiceState QueryService(const std::string& name) override {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return ServiceState::none;
    SC_HANDLE service =
        OpenServiceW(manager, wintext::WidenUtf8(name).c_str(), SERVICE_QUERY_STATUS);
    ServiceState state = ServiceState::none;
    if (service != nullptr) {
      SERVICE_STATUS status{};
      state = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING
                  ? ServiceState::running
                  : ServiceState::present;
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
  }
};

}  // namespace

std::unique_ptr<Elevation> MakeSystemElevation() {
  return std::make_unique<RunAsElevation>();
}

}  // namespace platform::elevation
