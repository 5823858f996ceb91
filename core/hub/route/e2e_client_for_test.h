#pragma once
// What the controller's end-to-end tests run against the core: curl and a WebSocket client.
#include <cstdlib>
#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::hub::route::testing {

struct Answer {
  int status = 0;
  std::string body;
  std::string headers;
};

// curl with `args`; the answer's status, headers and body.
inline Answer Curl(const nerovik::testing::TempDir& dir, const std::string& args) {
  const std::string head = dir.File("head.txt");
  const std::string out =
      nerovik::testing::Shell("curl -s -m 20 -D '" + head + "' -w '\\n%{http_code}' " + args);
  Answer a;
  const size_t nl = out.rfind('\n');
  a.body = out.substr(0, nl == std::string::npos ? 0 : nl);
  a.status = std::atoi(out.substr(nl == std::string::npos ? 0 : nl + 1).c_str());
  a.headers = dir.Read("head.txt");
  return a;
}

inline std::string WsClient(const std::string& url, const std::string& headers = "") {
  return nerovik::testing::Shell("/usr/bin/python3 '" NV_ROUTE_WS_CLIENT "' '" + url + "' " +
                                 headers + " 2>&1");
}

}  // namespace tarsel::hub::route::testing
