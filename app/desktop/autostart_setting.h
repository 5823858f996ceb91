#pragma once

namespace platform::autostart {
class AutoLaunch;
}

namespace nerovik::desktop {

// Brings the autostart entry in line with `wanted`: true when the entry matches afterwards.
// Nothing is written when it already matches; a refusal or a failure answers false.
bool applyAutostart(::platform::autostart::AutoLaunch& entry, bool wanted);

}  // namespace nerovik::desktop
