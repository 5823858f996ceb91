#include <windows.h>

#include <string>
#include <vector>

#include "platform/picturesource/picture_source.h"
#include "platform/picturesource/powershell_script.h"
#include "platform/wintext/wide_text_windows.h"

namespace nerovik::platform::picturesource {
namespace {

// Runs powershell.exe with the script and answers the first non-empty line it printed, or none
// (also when it ended with another code than 0 or could not be started).
std::optional<std::string> RunPowerShellScript(const std::string& script) {
  // The arguments hold no blanks or quotes (base64 and fixed words), so they join as they are.
  std::wstring command = L"powershell.exe";
  for (const std::string& argument : PowerShellArguments(EncodePowerShellCommand(script)))
    command += L" " + ::platform::wintext::WidenUtf8(argument);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
    output.append(buffer, read);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (exitCode != 0) return std::nullopt;
  return FirstOutputLine(output);
}

class PowerShellPictureSource final : public PictureSource {
 public:
  std::optional<std::string> PickImagePath() override {
    return RunPowerShellScript(OpenImageDialogScript());
  }
  ClipboardPicture ReadClipboard(const std::string& targetPng) override {
    return ClipboardAnswer(RunPowerShellScript(ClipboardScript(targetPng)));
  }
};

}  // namespace

std::unique_ptr<PictureSource> NewPictureSource() {
  return std::make_unique<PowerShellPictureSource>();
}

}  // namespace nerovik::platform::picturesource
