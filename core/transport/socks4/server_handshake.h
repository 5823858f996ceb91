#pragma once
// The SOCKS4 and SOCKS4a server opening (CONNECT only).
#include <cstdint>
#include <string>

#include "common/net/conn/conn.h"
#include "component/auth/auth.h"

namespace tarsel::transport::socks4 {

inline constexpr uint8_t kCmdConnect = 1;

extern const Error kErrVersionMismatched;    // "version code mismatched"
extern const Error kErrCommandNotSupported;  // "command not supported"
extern const Error kErrDataTooLong;          // "readUntilNull: data too long"
// "request rejected because the client program and identd report different user-ids"
extern const Error kErrRequestRejected;

struct ServerHandshakeResult {
  std::string target;  // host:port
  uint8_t command = 0;
  std::string user;
  Error err;
};

// With an authenticator the user id must pass Verify with an empty password; a rejected
// client still gets the 8-byte reply with status 93 before the error is returned.
common::net::conn::Task<ServerHandshakeResult> ServerHandshake(
    common::net::conn::Conn& c, component::auth::AuthenticatorPtr authenticator);

}  // namespace tarsel::transport::socks4
