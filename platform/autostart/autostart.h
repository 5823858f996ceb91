#pragma once
// Starting the application when the user logs on. Linux: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop. Windows: the per-user "Run" registry value with its
// "StartupApproved" companion.

#include <filesystem>
#include <memory>
#include <string>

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

// `arg` as one argument of a desktop entry's Exec key: quoted when it needs it, with `"`, `` ` ``,
// `$` and `\` escaped inside the quotes and `%` doubled, then escaped once more as a string value.
std::string QuoteExecArgument(const std::string& arg);

}  // namespace platform::autostart
