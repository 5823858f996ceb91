#pragma once
// JLS inside our QUIC's TLS session: the client seals its ClientHello random and takes only a
// server that proves the user back; the server answers only a ClientHello whose random opens
// for one of its users (and names its server name), and decides before it sends a packet.
#include <memory>
#include <string>
#include <vector>

#include "transport/jls/server.h"
#include "transport/quic/connection.h"

namespace tarsel::transport::shadowquic {

std::shared_ptr<const quic::HelloProof> NewJlsHelloProof(jls::User user);

// Users tried in order; an empty `server_name` takes any.
decltype(quic::Connection::ServerTls::check_hello) NewJlsHelloCheck(std::vector<jls::User> users,
                                                                    std::string server_name);

}  // namespace tarsel::transport::shadowquic
