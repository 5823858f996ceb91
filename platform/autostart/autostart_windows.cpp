// Windows: the per-user "Run" value holding the executable path, and the "StartupApproved"
// value through which the Task Manager switches an entry off (bit 0 of its first byte set).
#include <windows.h>

#include <vector>

#include "platform/autostart/autostart.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::autostart {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The value's bytes; nullopt when absent.
std::optional<std::vector<BYTE>> ReadValue(const wchar_t* key, const std::wstring& name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                   nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<BYTE> data(size);
  if (size > 0 && RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                               nullptr, data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size);
  return data;
}

bool WriteValue(const wchar_t* key, const std::wstring& name, DWORD type, const void* data,
                DWORD size) {
  return RegSetKeyValueW(HKEY_CURRENT_USER, key, name.c_str(), type, data, size) == ERROR_SUCCESS;
}

bool DeleteValue(const wchar_t* key, const std::wstring& name) {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

class RegistryAutoLaunch : public AutoLaunch {
 public:
  RegistryAutoLaunch(const std::string& app_name, const std::filesystem::path& executable)
      : name_(wintext::WidenUtf8(app_name)), path_(executable.wstring()) {}

  bool IsEnabled() override {
    const auto run = ReadValue(kRunKey, name_);
    if (!run || run->size() < sizeof(wchar_t)) return false;
    std::wstring stored(reinterpret_cast<const wchar_t*>(run->data()),
                        run->size() / sizeof(wchar_t));
    while (!stored.empty() && stored.back() == L'\0')
      stored.pop_back();
    if (stored != path_) return false;
    const auto approved = ReadValue(kApprovedKey, name_);
    return !approved || approved->empty() || ((*approved)[0] & 1) == 0;
  }

  bool Enable() override {
    const DWORD size = static_cast<DWORD>((path_.size() + 1) * sizeof(wchar_t));
    if (!WriteValue(kRunKey, name_, REG_SZ, path_.c_str(), size)) return false;
    BYTE approved[12] = {2};
    return WriteValue(kApprovedKey, name_, REG_BINARY, approved, sizeof approved);
  }

  bool Disable() override {
    const bool run = DeleteValue(kRunKey, name_);
    const bool approved = DeleteValue(kApprovedKey, name_);
    return run && approved;
  }

 private:
  std::wstring name_;
  std::wstring path_;
};

}  // namespace

std::unique_ptr<AutoLaunch> MakeAutoLaunch(const std::string& app_name,
                                           const std::filesystem::path& executable) {
  return std::make_unique<RegistryAutoLaunch>(app_name, executable);
}

}  // namespace platform::autostart
