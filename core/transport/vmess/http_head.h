#pragma once
// The head of an HTTP/1.1 request or answer, as the upgrade handshakes read it: the first line
// and the header fields up to the empty line, nothing of the body.
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "common/net/buffered_conn.h"
#include "common/utils/text.h"

namespace tarsel::transport::vmess {

// A head longer than this is refused.
inline constexpr size_t kMaxHttpHead = 64 * 1024;

struct HttpHead {
  // Request: method and target; answer: status and reason.
  std::string method;
  std::string target;
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value of a field, its name compared without case; "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // "101 Switching Protocols".
  std::string StatusText() const;
};

// Reads one head from `c`; the bytes after it stay buffered in `c`. Fails on a malformed or
// too long head, or with the read's error.
common::net::conn::Task<Result<HttpHead>> ReadHttpHead(common::net::BufferedConn& c);

// Parses a complete head (the text up to and including the empty line).
Result<HttpHead> ParseHttpHead(std::string_view text);

// "sec-websocket-key" -> "Sec-Websocket-Key".
using common::utils::CanonicalHeaderName;

}  // namespace tarsel::transport::vmess
