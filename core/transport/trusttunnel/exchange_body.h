#pragma once
// The two bodies of one CONNECT exchange, whichever HTTP version carries it: what the peer
// sends is read, what this side sends is written. HTTP/2 gives its stream, HTTP/3 its request
// stream as a connection.
#include <memory>
#include <span>

#include "common/net/conn/conn.h"
#include "component/http2/stream.h"

namespace tarsel::transport::trusttunnel {

class ExchangeBody {
 public:
  virtual ~ExchangeBody() = default;
  virtual common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) = 0;
  virtual common::net::conn::Task<common::net::conn::IoResult> Write(
      std::span<const uint8_t> p) = 0;
  // Ends the outgoing body (in the background); reading goes on.
  virtual void EndWrite() = 0;
  // Lets the exchange go in both directions.
  virtual void Close() = 0;
};

using ExchangeBodyPtr = std::shared_ptr<ExchangeBody>;

ExchangeBodyPtr Http2Body(common::net::conn::Executor ex, component::http2::StreamPtr stream);
// `stream` reads and writes the bodies raw (an HTTP/3 request stream).
ExchangeBodyPtr ConnBody(common::net::conn::ConnPtr stream);

}  // namespace tarsel::transport::trusttunnel
