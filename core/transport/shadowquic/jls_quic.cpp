/*
 * Supplies the callbacks that tie JLS user proofs to the QUIC handshake. The client's pair seals
 * its ClientHello and checks the ServerHello; the server's check picks the user and returns a
 * second callback that seals the answer for that user.
 */
#include "transport/shadowquic/jls_quic.h"

#include "transport/jls/hello_proof.h"
#include "transport/jls/seal.h"

namespace tarsel::transport::shadowquic {

namespace srv = component::tls::server;

std::shared_ptr<const quic::HelloProof> NewJlsHelloProof(jls::User user) {
  auto proof = std::make_shared<quic::HelloProof>();
  // The user is captured by value, since the callbacks outlive this call.
  proof->seal = [user](component::tls::handshake::ClientHello& hello) {
    return jls::SealClientHello(hello, user);
  };
  proof->server_proved = [user](std::span<const uint8_t> server_hello) {
    return jls::ServerHelloProves(user, server_hello);
  };
  return proof;
}

decltype(quic::Connection::ServerTls::check_hello) NewJlsHelloCheck(std::vector<jls::User> users,
                                                                    std::string server_name) {
  // Shared, so copies of the returned callback do not copy the user list.
  auto shared = std::make_shared<const std::vector<jls::User>>(std::move(users));
  return [shared, server_name](const srv::ClientHelloInfo& hello,
                               const std::vector<uint8_t>& message) {
    srv::HelloCheck check;
    const jls::User* user = jls::AuthenticateClientHello(hello, message, *shared, server_name);
    // No user matched: the result goes back without being marked accepted.
    if (user == nullptr) return check;
    check.accepted = true;
    check.user = user->Username;
    // Copied so that the seal callback does not depend on the pointer into the list.
    const jls::User sealing = *user;
    check.seal = [sealing](std::vector<uint8_t>& server_hello) {
      return jls::SealHelloRandom(sealing.Username, sealing.Password, server_hello, true);
    };
    return check;
  };
}

}  // namespace tarsel::transport::shadowquic
