// The XDG autostart entry $XDG_CONFIG_HOME/autostart/<name>.desktop. The entry is ours while its
// Exec starts our executable; the desktop may switch it off with Hidden=true or, on GNOME,
// X-GNOME-Autostart-enabled=false, which this code respects rather than overrides when reading.
#include <cstdlib>
#include <fstream>

#include "platform/atomicfile/write_file_atomically.h"
#include "platform/autostart/autostart.h"

namespace platform::autostart {
namespace {

std::filesystem::path AutostartDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".config" / "autostart";
}

std::string TrimEntryText(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

class XdgAutoLaunch : public AutoLaunch {
 public:
  XdgAutoLaunch(const std::string& app_name, std::filesystem::path executable)
      : app_name_(app_name),
        executable_(std::move(executable)),
        file_(AutostartDirectory() / (app_name + ".desktop")) {}

  bool IsEnabled() override {
    std::ifstream in(file_);
    if (!in) return false;
    bool in_main_group = false;
    bool ours = false;
    bool switched_off = false;
    std::string line;
    while (std::getline(in, line)) {
      line = TrimEntryText(line);
      if (!line.empty() && line.front() == '[') {
        in_main_group = line == "[Desktop Entry]";
        continue;
      }
      const auto equals = line.find('=');
      if (!in_main_group || equals == std::string::npos) continue;
      const std::string key = TrimEntryText(line.substr(0, equals));
      const std::string value = TrimEntryText(line.substr(equals + 1));
      if (key == "Exec") {
        const auto args = SplitExecValue(value);
        ours = args && !args->empty() && args->front() == executable_.string();
      } else if (key == "Hidden") {
        switched_off = switched_off || value == "true";
      } else if (key == "X-GNOME-Autostart-enabled") {
        switched_off = switched_off || value == "false";
      }
    }
    return ours && !switched_off;
  }

  bool Enable() override {
    const auto exec = QuoteExecArgument(executable_.string());
    if (!exec || !QuoteExecArgument(app_name_)) return false;
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + app_name_ +
                              "\nExec=" + *exec +
                              "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return !atomicfile::WriteFileAtomically(file_, entry).has_value();
  }

  bool Disable() override {
    std::error_code error;
    std::filesystem::remove(file_, error);
    return !error;
  }

 private:
  std::string app_name_;
  std::filesystem::path executable_;
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<AutoLaunch> MakeAutoLaunch(const std::string& app_name,
                                           const std::filesystem::path& executable) {
  return std::make_unique<XdgAutoLaunch>(app_name, executable);
}

}  // namespace platform::autostart
