#pragma once
// Starting the application when the user logs on. Linux: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop. Windows: the per-user "Run" registry value with its
// "StartupApproved" companion.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::autostart {

class AutoLaunch {
 public:
  virtual ~AutoLaunch() = default;
  // True when the entry starts our executable and the desktop has not switched it off.
  virtual bool IsEnabled() = 0;
  // Writes the entry; false when it could not be written.
  virtual bool Enable() = 0;
  // Removes the entry; false when it exists and could not be removed.
  virtual bool Disable() = 0;
};

// The entry named `app_name` that starts `executable` with no arguments.
std::unique_ptr<AutoLaunch> MakeAutoLaunch(const std::string& app_name,
                                           const std::filesystem::path& executable);

// `arg` as one argument of a desktop entry's Exec key, by the Desktop Entry rules: quoted when it
// holds a reserved character, with `"`, `` ` ``, `$` and `\` escaped inside the quotes and `%`
// doubled, then with every `\` escaped once more as the key's string value. nullopt for an
// argument that no Exec line can carry (control characters).
std::optional<std::string> QuoteExecArgument(const std::string& arg);

// The arguments of an Exec value as a launcher reads them (string escapes undone, quotes and
// "%%" resolved); nullopt when the value is malformed.
std::optional<std::vector<std::string>> SplitExecValue(const std::string& value);

}  // namespace platform::autostart
