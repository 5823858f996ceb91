#pragma once
// The systemd unit that runs the helper service for one user, written by `--install`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace helper::service::install {

// The unit's file name in systemd's directory for local units.
inline constexpr const char* kUnitFileName = "NerovikHelperService.service";
inline constexpr const char* kSystemUnitDirectory = "/etc/systemd/system";

// `path` as one word of a unit's command line: quoted, with systemd's escapes for a backslash
// and a quote, and "%" and "$" doubled so that they reach the program as written. nullopt for a
// path that a unit line cannot hold (a line end or a NUL).
std::optional<std::string> UnitCommandWord(const std::string& path);

// The unit that starts `service_executable` for the user `served_uid`, or nullopt when the path
// cannot be written into a unit.
std::optional<std::string> HelperUnitText(const std::filesystem::path& service_executable,
                                          std::uint32_t served_uid);

}  // namespace helper::service::install
