#pragma once
// Carrier: one multiplexed connection as the client uses it, whatever its protocol (smux and
// yamux framing, or HTTP/2 for h2mux).
#include <memory>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::mux {

namespace conn = common::net::conn;

class Carrier {
 public:
  virtual ~Carrier() = default;
  // A new inner stream; the caller's executor owns it.
  virtual conn::Task<Result<conn::ConnPtr>> Open() = 0;
  // Not closed, and the peer still takes new streams.
  virtual bool CanOpen() const = 0;
  virtual int NumStreams() const = 0;
  // Closes the connection; every stream fails. Any thread.
  virtual void Close() = 0;
};

}  // namespace tarsel::transport::mux
