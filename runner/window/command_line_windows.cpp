#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <ios>
#include <string>
#include <vector>

#include "runner/window/command_line.h"

namespace nerovik::runner {

// Invalid UTF-16 (an unpaired surrogate) gives the empty text.
std::string Utf8FromWide(const wchar_t* wide) {
  if (wide == nullptr) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<size_t>(length - 1), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text.data(), length - 1, nullptr,
                          nullptr) == 0) {
    return {};
  }
  return text;
}

std::vector<std::string> CommandLineArgumentsUtf8() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(Utf8FromWide(argv[i]));
  LocalFree(argv);
  return args;
}

void AttachDebugConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios_base::sync_with_stdio();
}

}  // namespace nerovik::runner
