#pragma once
// A plain HTTP(S) GET for the updaters over the engine's HTTP client (component/http): through
// the tunnel like every download of the engine, with its redirect and certificate rules, given
// up after a time-out.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/errors/result.h"

namespace tarsel::component::updater {

struct HttpResponse {
  int Status = 0;
  std::string StatusLine;  // "404 Not Found"
  std::string Body;        // read for 2xx answers only
};

struct HttpGetOptions {
  // The most body bytes accepted; a longer body fails the request (ErrBodyTooLarge of
  // component/http). 0: 512 MiB.
  int64_t size_limit = 0;
  // Server certificates must chain to the engine's built-in roots, not the system's.
  bool zero_trust = false;
};

// Fetches `url` (http or https). Statuses are returned as they come; only a failure to talk to
// the server is an error.
Result<HttpResponse> HttpGet(const std::string& url, std::chrono::seconds timeout,
                             HttpGetOptions get_options = {});

}  // namespace tarsel::component::updater
