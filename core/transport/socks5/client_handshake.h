#pragma once
// The SOCKS5 client's opening (RFC 1928 with RFC 1929 user and password) on a connected stream.
#include <cstdint>
#include <optional>
#include <string>

#include "common/net/conn/conn.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::socks5 {

enum class Command : uint8_t { kConnect = 1, kBind = 2, kUDPAssociate = 3 };

struct User {
  std::string Username;
  std::string Password;
};

struct ClientHandshakeResult {
  Addr bound;  // the server's bound address; set whenever a whole reply arrived
  Error err;
};

extern const Error kErrVersion;           // "SOCKS version error"
extern const Error kErrAuth;              // "auth failed"
extern const Error kErrRejectedUserPass;  // "rejected username/password"
extern const Error kErrNeedAuth;          // "SOCKS need auth"

// Offers one method (user and password when `user` is set, else none), sends the command
// and target, and reads the reply. A reply code other than success is an error (the bound
// address is still returned). Names or passwords longer than 255 bytes are refused before
// anything is sent, as one length byte cannot carry them.
common::net::conn::Task<ClientHandshakeResult> ClientHandshake(common::net::conn::Conn& c,
                                                               AddrView target, Command command,
                                                               const std::optional<User>& user);

}  // namespace tarsel::transport::socks5
