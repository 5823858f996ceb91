#pragma once
// The calls that the platform's VPN service makes on the "vpn" channel while the engine runs as
// a native library inside the application's service, and what each is answered.
#include <functional>
#include <string>

#include "app/core/core_library.h"
#include "app/records/record.h"

namespace nerovik::core {

// "gc" runs `forceGc`; "getStartForegroundParams" answers the JSON text of the notification's
// title (the current profile's name) and content (the traffic rate, "1.5KB↑ 0B↓");
// "status" answers false; "dnsChanged" logs the text and hands it to the library. Other
// methods, and those without an answer, give null.
records::Json answerVpnServiceCall(CoreLibrary& library, const std::string& method,
                                   const records::Json& argument,
                                   const std::function<void()>& forceGc);

}  // namespace nerovik::core
