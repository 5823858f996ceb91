#pragma once
// The part every simple-obfs layer shares: it wraps one stream and passes close, addresses and
// deadlines to it; only reads and writes are its own.
#include <memory>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::simple_obfs {

namespace conn = common::net::conn;

// The most bytes of an HTTP head (the client's request or the server's answer) gathered before
// the blank line that ends it; a longer head is refused.
inline constexpr size_t kMaxHead = 32 * 1024;
// The longest host name either mode carries (a TLS server name is at most 255 bytes).
inline constexpr size_t kMaxHost = 255;
// The largest segment one TLS record carries.
inline constexpr size_t kMaxPiece = 16384;

class ObfsConn : public layer::LayerConn {
 public:
  explicit ObfsConn(conn::ConnPtr inner) : LayerConn(std::move(inner)) {}

  // The wrapped stream.
  const conn::ConnPtr& UpstreamConn() const { return inner_; }
};

// Secure random bytes in URL-safe base64 with padding (a WebSocket key or accept value).
std::string RandomWebSocketKey();

}  // namespace tarsel::transport::simple_obfs
