#pragma once
// The pieces of a delay test that do not depend on the proxy: where a test URL points to, and
// one HTTP/1.1 HEAD exchange over an already open stream. A HEAD answer has no body, so the
// status line and the header block are all a delay test reads.
#include <cstdint>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/metadata.h"

namespace tarsel::adapter {

struct TestUrl {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  std::string port;
  std::string target;  // path and query, "/" when empty
};

// Splits an absolute URL; the port defaults by scheme ("%s scheme not Support" otherwise).
Result<TestUrl> ParseTestUrl(const std::string& url);

// A fresh Metadata whose destination is the URL's host and port.
Result<constant::Metadata> UrlToMetadata(const std::string& url);

// Sends one HEAD request for `url` and returns the answer's status code.
common::net::conn::Task<Result<int>> HeadExchange(common::net::conn::Conn& conn,
                                                  const TestUrl& url);

}  // namespace tarsel::adapter
