// The file double: "enabled", "host", "port" and "bypass" lines of "key=value", written whole.
#include <fstream>
#include <sstream>

#include "platform/atomicfile/write_file_atomically.h"
#include "platform/systemproxy/system_proxy.h"

namespace platform::systemproxy {
namespace {

std::string FormatSettingFile(const ProxySetting& setting) {
  std::string bypass;
  for (const auto& entry : setting.bypass)
    bypass += (bypass.empty() ? "" : ",") + entry;
  return "enabled=" + std::string(setting.enabled ? "1" : "0") + "\nhost=" + setting.host +
         "\nport=" + std::to_string(setting.port) + "\nbypass=" + bypass + "\n";
}

std::optional<ProxySetting> ParseSettingFile(std::istream& in) {
  ProxySetting setting;
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "enabled") {
      setting.enabled = value == "1";
    } else if (key == "host") {
      setting.host = value;
    } else if (key == "port") {
      try {
        const int port = std::stoi(value);
        if (port < 0 || port > 65535) return std::nullopt;
        setting.port = static_cast<std::uint16_t>(port);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (key == "bypass") {
      std::istringstream parts(value);
      std::string part;
      while (std::getline(parts, part, ','))
        if (!part.empty()) setting.bypass.push_back(part);
    }
  }
  return setting;
}

class FileSystemProxy : public SystemProxy {
 public:
  explicit FileSystemProxy(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> Enable(std::uint16_t port,
                                    const std::vector<std::string>& bypass) override {
    return atomicfile::WriteFileAtomically(file_,
                                           FormatSettingFile({true, kLoopbackHost, port, bypass}));
  }
  std::optional<std::string> Disable() override {
    ProxySetting setting = Read().value_or(ProxySetting{});
    setting.enabled = false;
    return atomicfile::WriteFileAtomically(file_, FormatSettingFile(setting));
  }
  std::optional<ProxySetting> Read() override {
    std::ifstream in(file_);
    if (!in)
      return std::filesystem::exists(file_) ? std::nullopt
                                            : std::optional<ProxySetting>(ProxySetting{});
    return ParseSettingFile(in);
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<SystemProxy> MakeFileSystemProxy(const std::filesystem::path& file) {
  return std::make_unique<FileSystemProxy>(file);
}

}  // namespace platform::systemproxy
