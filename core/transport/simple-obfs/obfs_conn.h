#pragma once
// The part every simple-obfs layer shares: it wraps one stream and passes close, addresses and
// deadlines to it; only reads and writes are its own.
#include <memory>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::simple_obfs {

namespace conn = common::net::conn;

// The most bytes of an HTTP head (the client's request or the server's answer) gathered before
// the blank line that ends it; a longer head is refused.
inline constexpr size_t kMaxHead = 32 * 1024;
// The longest host name either mode carries (a TLS server name is at most 255 bytes).
inline constexpr size_t kMaxHost = 255;
// The largest segment one TLS record carries.
inline constexpr size_t kMaxPiece = 16384;

class ObfsConn : public conn::Conn {
 public:
  explicit ObfsConn(conn::ConnPtr inner) : inner_(std::move(inner)) {}

  conn::Executor get_executor() override { return inner_->get_executor(); }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetDeadline(conn::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }
  conn::Conn* Upstream() override { return inner_.get(); }

  // The wrapped stream.
  const conn::ConnPtr& UpstreamConn() const { return inner_; }

 protected:
  conn::ConnPtr inner_;
};

// Secure random bytes in URL-safe base64 with padding (a WebSocket key or accept value).
std::string RandomWebSocketKey();

}  // namespace tarsel::transport::simple_obfs
