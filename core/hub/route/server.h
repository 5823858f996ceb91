#pragma once
// The controller's endpoints: plain TCP, TLS, a local socket and a named pipe, each one HTTP
// server over the same route table.
#include <memory>
#include <string>

#include "hub/route/config.h"
#include "hub/route/router.h"

namespace tarsel::hub::route {

// Re-creates every endpoint from `cfg` and returns at once; listen and serve failures are
// logged. Two calls in a row leave one server per endpoint, built from the later settings.
void ReCreateServer(const Config& cfg);

// The directory the UI routes serve; kept for the life of the process.
void SetUIPath(std::string path);

// The route table of one endpoint, CORS in front of everything. The DNS-over-HTTPS route asks
// for the secret on endpoints reachable beyond the loopback (`beyond_loopback`). A TCP or TLS
// endpoint (`tcp`) without a secret refuses what a web page could send (web_page_guard.h).
std::shared_ptr<const Router> router(bool is_debug, const std::string& secret,
                                     const std::string& doh_server, const Cors& cors,
                                     bool beyond_loopback = false, bool tcp = false);

}  // namespace tarsel::hub::route
