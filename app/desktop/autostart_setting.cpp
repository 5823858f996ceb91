/*
 * Compares the entry with the wish, writes only a difference and then reads the entry back, so
 * after a write true rests on the entry itself and not only on the write's answer.
 */
#include "app/desktop/autostart_setting.h"

#include <exception>

#include "platform/autostart/autostart.h"

namespace nerovik::desktop {

bool applyAutostart(::platform::autostart::AutoLaunch& entry, bool wanted) {
  try {
    if (entry.IsEnabled() == wanted) return true;
    const bool written = wanted ? entry.Enable() : entry.Disable();
    if (!written) return false;
    return entry.IsEnabled() == wanted;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace nerovik::desktop
