// Windows backend. The program file is opened without write or delete sharing and kept open
// until CreateProcessW has returned, so nobody can change, replace or rename it between the
// read and the start; the process is created from the file's final path as resolved through
// that handle, so a junction retargeted meanwhile does not change what runs.
#include <windows.h>

#include <algorithm>

#include "platform/process/process.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::process {
namespace {

std::string OsErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return wintext::NarrowUtf16(message) + " (os error " + std::to_string(code) + ")";
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

ReadResult ReadHandle(HANDLE h, std::span<char> out) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (ReadFile(h, out.data(), want, &n, nullptr)) return {n, std::nullopt};
  DWORD code = GetLastError();
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {};
  return {0, OsErrorText(code)};
}

class PipeReader : public ByteSource {
 public:
  explicit PipeReader(Handle h) : h_(std::move(h)) {}
  ReadResult Read(std::span<char> out) override { return ReadHandle(h_.get(), out); }

 private:
  Handle h_;
};

class WindowsChild : public ChildProcess {
 public:
  WindowsChild(Handle process, Handle thread, Handle error_output)
      : process_(std::move(process)),
        thread_(std::move(thread)),
        error_output_(std::move(error_output)) {}

  // TerminateProcess on an ended process fails with access denied; that is no error here.
  void Terminate() override { TerminateProcess(process_.get(), 1); }

  bool WaitForExit(std::chrono::milliseconds limit) override {
    DWORD r = WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count()));
    if (r != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return true;
  }

  std::unique_ptr<ByteSource> TakeErrorOutput() override {
    if (error_output_.get() == nullptr) return nullptr;
    return std::make_unique<PipeReader>(std::move(error_output_));
  }

 private:
  Handle process_;
  Handle thread_;
  Handle error_output_;
};

// "\\?\C:\dir\x.exe" -> "C:\dir\x.exe", "\\?\UNC\host\share\x.exe" -> "\\host\share\x.exe".
std::wstring PlainPath(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring EnvironmentBlock(const EnvironmentChanges& changes) {
  std::wstring block;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* e = current; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    std::wstring entry(e);
    // Entries such as "=C:=C:\dir" start with '='; the name ends at the next '='.
    std::size_t eq = entry.find(L'=', 1);
    std::string name = wintext::NarrowUtf16(entry.substr(0, eq));
    bool replaced = false;
    for (const auto& change : changes) {
      if (CompareStringOrdinal(wintext::WidenUtf8(change.first).c_str(), -1,
                               wintext::WidenUtf8(name).c_str(), -1, TRUE) == CSTR_EQUAL) {
        replaced = true;
      }
    }
    if (!replaced) block += entry + L'\0';
  }
  if (current != nullptr) FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : changes) {
    if (value) block += wintext::WidenUtf8(name) + L'=' + wintext::WidenUtf8(*value) + L'\0';
  }
  block += L'\0';
  return block;
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& arg : args) {
    std::wstring w = wintext::WidenUtf8(arg);
    bool plain = !w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos;
    if (plain) {
      line += L" " + w;
      continue;
    }
    line += L" \"";
    std::size_t backslashes = 0;
    for (wchar_t c : w) {
      if (c == L'\\') {
        ++backslashes;
      } else {
        if (c == L'"') line.append(backslashes + 1, L'\\');
        backslashes = 0;
      }
      line += c;
    }
    line.append(backslashes, L'\\');
    line += L"\"";
  }
  return line;
}

class WindowsPinnedExecutable : public PinnedExecutable {
 public:
  explicit WindowsPinnedExecutable(Handle file) : file_(std::move(file)) {}

  ReadResult Read(std::span<char> out) override {
    ReadResult r = ReadHandle(file_.get(), out);
    if (!r.error && r.size == 0) complete_ = true;
    return r;
  }

  StartResult Start(const std::vector<std::string>& args, const EnvironmentChanges& env) override {
    if (!complete_) return {nullptr, "the program has not been read to its end"};
    wchar_t final_path[32768];
    DWORD len = GetFinalPathNameByHandleW(file_.get(), final_path, 32768, FILE_NAME_NORMALIZED);
    if (len == 0 || len >= 32768) return {nullptr, OsErrorText(GetLastError())};
    std::wstring program = PlainPath(std::wstring(final_path, len));

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
      return {nullptr, OsErrorText(GetLastError())};
    }
    Handle error_read(read_end), error_write(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    // Only the pipe is inherited: the service's sockets and files stay with the service.
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_storage(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
      return {nullptr, OsErrorText(GetLastError())};
    }
    HANDLE inherited[] = {write_end};
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                              sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = write_end;
    startup.lpAttributeList = attrs;

    std::wstring command_line = CommandLine(program, args);
    std::wstring environment = EnvironmentBlock(env);
    PROCESS_INFORMATION info{};
    BOOL ok = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), nullptr, &startup.StartupInfo, &info);
    DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok) return {nullptr, OsErrorText(code)};
    file_.Reset();
    return {std::make_unique<WindowsChild>(Handle(info.hProcess), Handle(info.hThread),
                                           std::move(error_read)),
            {}};
  }

 private:
  Handle file_;
  bool complete_ = false;
};

class WindowsLauncher : public Launcher {
 public:
  explicit WindowsLauncher(bool run_as_other_user) : refuse_all_(run_as_other_user) {}

  std::unique_ptr<PinnedExecutable> Open(const std::string& path) override {
    if (refuse_all_) return nullptr;
    Handle file(CreateFileW(wintext::WidenUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == nullptr) return nullptr;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return nullptr;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
    unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxExecutableSize) return nullptr;
    return std::make_unique<WindowsPinnedExecutable>(std::move(file));
  }

 private:
  // Opening and starting as another user is not built here; better to run nothing than to run
  // with the service's rights what was meant to run with the user's.
  bool refuse_all_;
};

}  // namespace

std::unique_ptr<Launcher> MakeSystemLauncher(std::optional<RunAs> run_as) {
  return std::make_unique<WindowsLauncher>(run_as.has_value());
}

std::optional<UserAccount> FindUserAccount(const std::string&) {
  return std::nullopt;
}

std::filesystem::path CurrentExecutablePath() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

}  // namespace platform::process
