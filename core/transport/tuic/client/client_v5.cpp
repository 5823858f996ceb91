#include "transport/tuic/client/client_v5.h"

#include <openssl/rand.h>

namespace tarsel::transport::tuic {

namespace nc = common::net::conn;

WireV5::AssocId WireV5::RandomAssociationId() {
  uint16_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id));
  return id == 0xffff ? 0 : id;
}

Result<std::vector<uint8_t>> WireV5::EncodeAuthenticate(quic::QuicStreams& streams,
                                                        const Option& option) {
  Result<v5::Token> token = v5::GenToken(streams.Conn().Quic(), option.Uuid, option.Password);
  if (!token) return token.error();
  v5::Authenticate auth;
  auth.uuid = option.Uuid;
  auth.token = *token;
  return v5::Encode(auth);
}

nc::Task<Result<nc::ConnPtr>> WireV5::Connected(const nc::ConnPtr& conn, const Option&) {
  co_return conn;
}

}  // namespace tarsel::transport::tuic
