#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::color_scheme {

// The desktop's light or dark preference.
enum class Scheme { noPreference, dark, light };

// Where the preference comes from: the desktop portal's "org.freedesktop.appearance"
// "color-scheme" (GNOME's own setting when no portal answers) on Linux, "AppsUseLightTheme" on
// Windows.
class SchemeSource {
 public:
  virtual ~SchemeSource() = default;
  virtual Scheme Current() = 0;
  // Calls `changed` with each new preference until the source is destroyed. On Linux it runs on
  // the thread that created the source (its event loop); on Windows on a watcher thread.
  virtual void Watch(std::function<void(Scheme)> changed) = 0;
};

// The system's source. `sessionBusAddress` (Linux only) replaces the user's session bus.
std::unique_ptr<SchemeSource> CreateSystemSource(const std::string& sessionBusAddress = {});

// The portal's value: 1 prefers dark, 2 prefers light, anything else no preference.
Scheme SchemeFromPortalValue(std::uint32_t value);
// GNOME's "color-scheme" as `gsettings get` prints it ('prefer-dark', 'default', ...).
Scheme SchemeFromGnomeSetting(std::string_view text);
// The Windows value "AppsUseLightTheme": 0 is dark, anything else light.
Scheme SchemeFromAppsUseLightTheme(std::uint32_t value);

// A stand-in for tests of the code that follows the preference.
class FakeSchemeSource final : public SchemeSource {
 public:
  Scheme Current() override { return scheme; }
  void Watch(std::function<void(Scheme)> changed) override { watcher = std::move(changed); }
  void Change(Scheme next) {
    scheme = next;
    if (watcher) watcher(next);
  }
  Scheme scheme = Scheme::noPreference;
  std::function<void(Scheme)> watcher;
};

}  // namespace platform::color_scheme
