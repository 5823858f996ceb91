#pragma once
// Process control: "getMemory", "forceGc", "shutdown" and "crash".
#include "bridge/hub.h"

namespace tarsel::bridge {

void onGetMemory(const Json& data, ReplyFunction reply);
Immediate onForceGc(const Json& data);
// Closes the listeners, shuts the engine down and clears the initialised flag; the process
// keeps serving requests.
Immediate onShutdown(const Json& data);
// Replies, then ends the process at once with "handle invoke crash" on standard error.
Immediate onCrash(const Json& data);

}  // namespace tarsel::bridge
