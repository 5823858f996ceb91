#pragma once
// The desktop's own proxy setting, which browsers and other programs follow: pointing it at the
// core's mixed port while connected, turning it off again, and reading it back so that a setting
// another program made meanwhile is left alone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::systemproxy {

// What the desktop's proxy setting says for plain and TLS web traffic.
struct ProxySetting {
  bool enabled = false;  // a manual proxy is in force
  std::string host;      // the HTTP proxy's host, as written
  std::uint16_t port = 0;
  std::vector<std::string> bypass;  // hosts and patterns reached directly
};

// The loopback host this application writes into the setting.
inline constexpr const char* kLoopbackHost = "127.0.0.1";

// True while `setting` is what this application set: enabled, host 127.0.0.1 or "localhost" (any
// case), and exactly `port`. A proxy another program set, or ours on another port, is not ours.
bool IsOwnProxy(const ProxySetting& setting, std::uint16_t port);

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;
  // Points the HTTP and HTTPS proxy at 127.0.0.1:`port`, with `bypass` reached directly, and
  // switches it on. Answers nullopt on success, the failure text otherwise.
  virtual std::optional<std::string> Enable(std::uint16_t port,
                                            const std::vector<std::string>& bypass) = 0;
  // Switches the proxy off (the host and port stay as they were). nullopt on success.
  virtual std::optional<std::string> Disable() = 0;
  // The current setting; nullopt when it cannot be read.
  virtual std::optional<ProxySetting> Read() = 0;
};

// GNOME (and every desktop that reads GSettings "org.gnome.system.proxy"); nullptr when the schema
// is not installed.
std::unique_ptr<SystemProxy> MakeGnomeSystemProxy();
// KDE: edits `kioslaverc` (the given file, or $XDG_CONFIG_HOME/kioslaverc) and asks running KIO
// programs to read it again.
std::unique_ptr<SystemProxy> MakeKdeSystemProxy(std::optional<std::filesystem::path> file = {});
// A setting kept in a small text file of its own, for tests that watch a whole program from
// outside.
std::unique_ptr<SystemProxy> MakeFileSystemProxy(const std::filesystem::path& file);
// The setting of the running desktop: KDE when XDG_CURRENT_DESKTOP names KDE, else GNOME when its
// schema is there, else nullptr (no setting this application knows how to change). On Windows the
// per-user WinINet setting.
std::unique_ptr<SystemProxy> MakeDesktopSystemProxy();

}  // namespace platform::systemproxy
