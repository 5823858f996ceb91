#pragma once
// The first methods the application sends: "initDrayl", "getIsInit" and "setState".
#include <string>

#include "bridge/hub.h"

namespace tarsel::bridge {

Immediate initDrayl(const Json& data);
Immediate getIsInit(const Json& data);
Immediate setState(const Json& data);

// The initialised flag: set by the first valid "initDrayl", cleared on shutdown.
bool IsInit();
void ClearInit();

// The last state "setState" gave that decoded: its JSON object (empty before).
Json LastState();

// The home directory "initDrayl" gave the engine (empty before).
std::string EngineHomeDir();

}  // namespace tarsel::bridge
