#pragma once
// What a layer above a TLS connection needs when its peer stops using that TLS and goes on
// over the stream below it: whether the handshake is over, which version it settled, and the
// bytes the connection already holds, which the layer must take before it reads the stream
// below (the connection's Upstream) itself.
#include <cstdint>
#include <vector>

namespace tarsel::component::tls {

class RawHandover {
 public:
  virtual ~RawHandover() = default;
  virtual bool HandshakeComplete() const = 0;
  // The protocol version in use (0x0304 for TLS 1.3); 0 before the handshake chose one.
  virtual uint16_t NegotiatedVersion() const = 0;
  // Application bytes already opened and not yet read, taken out of the connection.
  virtual std::vector<uint8_t> TakeDecrypted() = 0;
  // Bytes received from the stream below and not yet opened, taken out of the connection.
  virtual std::vector<uint8_t> TakeUndecrypted() = 0;
  // From now on every read opens at most one record: the peer may switch to the stream below
  // right after any record, and bytes after that point must stay unopened for
  // TakeUndecrypted. A connection that never opens more than one record per read ignores this.
  virtual void ReadOneRecordAtATime() {}
};

}  // namespace tarsel::component::tls
