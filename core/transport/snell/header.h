#pragma once
// The plaintext heads of a Snell request: the client's command header and the server's reply.
//
//   request: 0x01, command (0x01 connect, 0x05 connect and keep the session, 0x06 UDP),
//            client-id length 0x00, then for connects: host length, host, port (big-endian)
//   reply:   0x00 ready | 0x02 error: code, message length, message
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::snell {

inline constexpr uint8_t kCommandPing = 0x00;
inline constexpr uint8_t kCommandConnect = 0x01;
inline constexpr uint8_t kCommandConnectReuse = 0x05;
inline constexpr uint8_t kCommandUdp = 0x06;

inline constexpr uint8_t kReplyTunnel = 0x00;
inline constexpr uint8_t kReplyPong = 0x01;
inline constexpr uint8_t kReplyError = 0x02;

// The connect header; version 2 always asks to keep the session. A host that does not fit
// the one-byte length (empty or over 255 bytes) fails with "snell host length invalid".
Result<std::vector<uint8_t>> ConnectHeader(std::string_view host, uint16_t port, int version,
                                           bool reuse);
// Writes the connect header in one write.
common::net::conn::Task<Error> WriteHeaderWithReuse(common::net::conn::Conn& c,
                                                    std::string_view host, uint16_t port,
                                                    int version, bool reuse);
// Writes 01 06 00 in one write; versions below 3 fail with "unsupport UDP version".
common::net::conn::Task<Error> WriteUdpHeader(common::net::conn::Conn& c, int version);

// Reads the server's reply: no error for ready; "server reported code: %d, message: %s" for
// an error reply; "command not support" for any other first byte. Read errors unchanged.
// `consumed`, when given, is set once the first byte has been read.
common::net::conn::Task<Error> ReadReply(common::net::conn::Conn& c, bool* consumed = nullptr);

// An error reply: 0x02, code, message length and the message cut to 255 bytes.
std::vector<uint8_t> ErrorReply(uint8_t code, std::string_view message);

}  // namespace tarsel::transport::snell
