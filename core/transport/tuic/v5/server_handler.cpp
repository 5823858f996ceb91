/*
 * Supplies the version 5 steps that ServerHandlerCore is instantiated with: decoding datagrams,
 * checking credentials and accepting a connect.
 */
#include "transport/tuic/v5/server_handler.h"

#include <openssl/crypto.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tarsel::transport::tuic::v5 {

namespace nc = common::net::conn;

namespace {

std::string UuidText(const Uuid& u) {
  boost::uuids::uuid b{};
  std::copy(u.begin(), u.end(), b.begin());
  return boost::uuids::to_string(b);
}

}  // namespace

// The head is looked at first so that another command type, such as a heartbeat, gives an empty
// optional instead of DecodePacket's wrong-type error.
Result<std::optional<Packet>> ServerWireV5::DecodeDatagram(std::span<const uint8_t> datagram) {
  Result<v5::CommandHead> head = DecodeCommandHead(datagram);
  if (!head) return head.error();
  if (head->type != v5::kPacket) return std::optional<Packet>();
  Result<Packet> packet = DecodePacket(datagram);
  if (!packet) return packet.error();
  return std::optional<Packet>(std::move(*packet));
}

// An unknown UUID or a token mismatch is a decision with ok false, not an error; an error means
// GenToken failed. The expected token is derived from this QUIC connection.
Result<AuthDecision> ServerWireV5::CheckAuthenticate(quic::QuicStreams& streams,
                                                     const Option& option,
                                                     const Authenticate& auth) {
  bool ok = false;
  if (auto user = option.Users.find(auth.uuid); user != option.Users.end()) {
    Result<Token> expected = GenToken(streams.Conn().Quic(), auth.uuid, user->second);
    if (!expected) return expected.error();
    // CRYPTO_memcmp takes the same time wherever the tokens differ.
    ok = CRYPTO_memcmp(expected->data(), auth.token.data(), expected->size()) == 0;
  }
  // A refused UUID is not echoed in the text.
  return AuthDecision{ok, UuidText(ok ? auth.uuid : Uuid{})};
}

nc::Task<Error> ServerWireV5::AcceptConnect(nc::Conn&) {
  co_return Error{};
}

template class ServerHandlerCore<ServerWireV5>;

}  // namespace tarsel::transport::tuic::v5
