#pragma once
// Where a TCP or TLS endpoint of the controller may listen. The controller can replace the
// whole configuration and restart the process, so it stays on the loopback unless a secret
// guards it: an empty host binds 127.0.0.1, and any other address needs a secret.
#include <string>

#include "common/errors/result.h"

namespace tarsel::hub::route {

// The address to listen on, or why it is refused.
Result<std::string> ControllerBindAddress(const std::string& addr, const std::string& secret);

}  // namespace tarsel::hub::route
