#pragma once
// JLS on a handshake's hello messages, for every TLS that carries it (over TCP, and inside
// QUIC): the client seals its random, the server finds the user whose keys open it and seals
// its answer, and the client checks that answer.
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/tls/handshake/client_hello.h"
#include "component/tls/server/client_hello.h"
#include "transport/jls/server.h"

namespace tarsel::transport::jls {

// The client random becomes a sealed seed: the first 16 bytes of the random drawn for the
// hello, sealed over the hello itself. TLS 1.3 only.
Error SealClientHello(component::tls::handshake::ClientHello& hello, const User& user);

// Whether the ServerHello message (header included) carries the server's proof for the user.
bool ServerHelloProves(const User& user, std::span<const uint8_t> server_hello);

// The user whose keys open the ClientHello's random; none for another server name (an empty
// `server_name` takes any).
const User* AuthenticateClientHello(const component::tls::server::ClientHelloInfo& hello,
                                    const std::vector<uint8_t>& message,
                                    const std::vector<User>& users, const std::string& server_name);

}  // namespace tarsel::transport::jls
