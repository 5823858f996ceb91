// windows.h first: sddl.h builds on its definitions.
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <vector>

#include "platform/namedpipe/named_pipe.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::namedpipe {

namespace {

std::string LastError(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// Read and write for the user running the process, SYSTEM and the Administrators group only.
bool OwnerOnlyDescriptor(std::wstring* sddl) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    return false;
  }
  *sddl = L"D:P(A;;GRGW;;;" + std::wstring(sid) + L")(A;;GRGW;;;SY)(A;;GRGW;;;BA)";
  LocalFree(sid);
  return true;
}

class WinPipeConn final : public PipeConn {
 public:
  explicit WinPipeConn(HANDLE h) : h_(h) {}
  ~WinPipeConn() override { Close(); }
  long Read(void* data, size_t size) override {
    DWORD n = 0;
    if (!ReadFile(h_, data, static_cast<DWORD>(size), &n, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<long>(n);
  }
  long Write(const void* data, size_t size) override {
    DWORD n = 0;
    if (!WriteFile(h_, data, static_cast<DWORD>(size), &n, nullptr)) return -1;
    return static_cast<long>(n);
  }
  void Close() override {
    HANDLE h = h_.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) {
      FlushFileBuffers(h);
      DisconnectNamedPipe(h);
      CloseHandle(h);
    }
  }

 private:
  std::atomic<HANDLE> h_;
};

class WinPipeListener final : public PipeListener {
 public:
  WinPipeListener(std::wstring path, PSECURITY_DESCRIPTOR sd, ListenOptions options)
      : path_(std::move(path)), sd_(sd), options_(std::move(options)) {}
  ~WinPipeListener() override {
    Close();
    LocalFree(sd_);
  }

  // Makes the next instance of the pipe; the first one is made by Listen so errors show early.
  HANDLE NewInstance(bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd_, FALSE};
    DWORD open_mode = PIPE_ACCESS_DUPLEX;
    if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    return CreateNamedPipeW(
        path_.c_str(), open_mode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, static_cast<DWORD>(options_.output_buffer),
        static_cast<DWORD>(options_.input_buffer), 0, &sa);
  }

  void SetFirst(HANDLE h) { next_ = h; }

  std::unique_ptr<PipeConn> Accept(std::string* error) override {
    if (closed_.load()) {
      if (error) *error = "listener closed";
      return nullptr;
    }
    HANDLE h = next_.exchange(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) h = NewInstance(false);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = LastError("CreateNamedPipe");
      return nullptr;
    }
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      if (error) *error = LastError("ConnectNamedPipe");
      CloseHandle(h);
      return nullptr;
    }
    if (closed_.load()) {
      CloseHandle(h);
      if (error) *error = "listener closed";
      return nullptr;
    }
    return std::make_unique<WinPipeConn>(h);
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    HANDLE h = next_.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // A client connection wakes a pending ConnectNamedPipe, which then sees the flag.
    HANDLE wake = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
  }

 private:
  std::wstring path_;
  PSECURITY_DESCRIPTOR sd_;
  ListenOptions options_;
  std::atomic<HANDLE> next_{INVALID_HANDLE_VALUE};
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<PipeListener> Listen(const std::string& path, const ListenOptions& options,
                                     std::string* error) {
  std::wstring sddl = wintext::WidenUtf8(options.security_descriptor);
  if (sddl.empty() && !OwnerOnlyDescriptor(&sddl)) {
    if (error) *error = LastError("reading the process user");
    return nullptr;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    if (error) *error = LastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
    return nullptr;
  }
  auto listener = std::make_unique<WinPipeListener>(wintext::WidenUtf8(path), sd, options);
  HANDLE first = listener->NewInstance(true);
  if (first == INVALID_HANDLE_VALUE) {
    if (error) *error = LastError("CreateNamedPipe");
    return nullptr;
  }
  listener->SetFirst(first);
  return listener;
}

}  // namespace platform::namedpipe
