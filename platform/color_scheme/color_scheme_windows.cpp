/*
 * Reads the app theme from the current user's registry and watches its key on a background thread.
 * The thread sleeps until either the key changes or the destructor signals the stop event, and
 * reports only when the resulting Scheme differs from the last one.
 */
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/color_scheme/color_scheme.h"

namespace platform::color_scheme {
namespace {

constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

Scheme ReadRegistry() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                   &light, &size) != ERROR_SUCCESS) {
    return Scheme::noPreference;
  }
  return SchemeFromAppsUseLightTheme(light);
}

// Waits for changes of the Personalize key on a thread of its own.
class RegistrySource final : public SchemeSource {
 public:
  ~RegistrySource() override {
    // The order matters: flag and event wake the thread, join waits for a running callback to end,
    // and only then may the event be closed. Destroying the source from inside the callback would
    // make the thread join itself.
    stopping_ = true;
    if (stop_ != nullptr) SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (stop_ != nullptr) CloseHandle(stop_);
  }

  Scheme Current() override { return ReadRegistry(); }

  void Watch(std::function<void(Scheme)> changed) override {
    // One thread per source: a later call is ignored and the first callback stays.
    if (thread_.joinable()) return;
    // Manual reset, so a stop signalled before the thread reaches its wait is still seen.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, changed = std::move(changed)] {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, KEY_NOTIFY | KEY_READ, &key) !=
          ERROR_SUCCESS) {
        return;
      }
      HANDLE notified = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      Scheme last = ReadRegistry();
      while (!stopping_) {
        // A registration reports one change only, so it is renewed on each round.
        if (RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, notified, TRUE) !=
            ERROR_SUCCESS) {
          break;
        }
        HANDLE handles[] = {notified, stop_};
        // If both events are set, the lower index wins and the loop goes round once more;
        // stopping_ then ends it.
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) break;
        const Scheme now = ReadRegistry();
        // Other values under the key wake the thread too.
        if (now != last) {
          last = now;
          changed(now);
        }
      }
      CloseHandle(notified);
      RegCloseKey(key);
    });
  }

 private:
  std::atomic<bool> stopping_{false};
  HANDLE stop_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SchemeSource> CreateSystemSource(const std::string&) {
  return std::make_unique<RegistrySource>();
}

}  // namespace platform::color_scheme
