#pragma once
// A plain HTTP(S) GET for the updaters: follows redirects, checks the server's certificate
// against the system's roots and its name, and gives up after a time-out.
#include <chrono>
#include <string>

#include "common/errors/result.h"

namespace tarsel::component::updater {

struct HttpResponse {
  int Status = 0;
  std::string StatusLine;  // "404 Not Found"
  std::string Body;
};

// Fetches `url` (http or https). Statuses are returned as they come; only a failure to talk to
// the server is an error.
Result<HttpResponse> HttpGet(const std::string& url, std::chrono::seconds timeout);

}  // namespace tarsel::component::updater
