#pragma once
// "startLog" and "stopLog": forwarding the engine log to the application while subscribed.
#include "bridge/hub.h"

namespace tarsel::bridge {

// Replaces the subscription: events at or above the current level are pushed as
// {"type":"log","data":{"LogLevel":...,"Payload":...}}. An application that reads too slowly
// loses events; the engine never waits for it.
Immediate onStartLog(const Json& data);
Immediate onStopLog(const Json& data);

}  // namespace tarsel::bridge
