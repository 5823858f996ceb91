#include "transport/tuic/v4/server_handler.h"

#include <openssl/crypto.h>

namespace tarsel::transport::tuic::v4 {

namespace nc = common::net::conn;

Result<std::optional<Packet>> ServerWireV4::DecodeDatagram(std::span<const uint8_t> datagram) {
  Result<Packet> packet = DecodePacket(datagram);
  if (!packet) return packet.error();
  return std::optional<Packet>(std::move(*packet));
}

Result<v5::AuthDecision> ServerWireV4::CheckAuthenticate(quic::QuicStreams&, const Option& option,
                                                         const Authenticate& auth) {
  bool ok = false;
  for (const auto& token : option.Tokens)
    ok = ok || CRYPTO_memcmp(token.data(), auth.token.data(), token.size()) == 0;
  return v5::AuthDecision{ok, ""};
}

// The stream is handed on to a handler that relays in a task of its own: the reply goes first
// so no relayed byte can precede it.
nc::Task<Error> ServerWireV4::AcceptConnect(nc::Conn& stream) {
  const std::vector<uint8_t> ok = Encode(Response{kReplySucceeded});
  nc::IoResult w = co_await stream.Write(ok);
  co_return w.err;
}

}  // namespace tarsel::transport::tuic::v4

namespace tarsel::transport::tuic::v5 {
template class ServerHandlerCore<v4::ServerWireV4>;
}  // namespace tarsel::transport::tuic::v5
