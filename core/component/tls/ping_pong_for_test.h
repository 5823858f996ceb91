#pragma once
// The exchange the handshake tests end with: the client sends "ping", the server reads it and
// answers "pong"; each side returns what it read.
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::component::tls::testing {

// What one read of `c` gives (up to 32 bytes), as text.
inline common::net::conn::Task<std::string> ReadText(common::net::conn::Conn& c) {
  std::vector<uint8_t> buf(32);
  common::net::conn::IoResult r = co_await c.Read(buf);
  co_return std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
}

inline common::net::conn::Task<std::string> SendPing(common::net::conn::Conn& client) {
  co_await client.Write(common::net::conn::Bytes("ping"));
  co_return co_await ReadText(client);
}

inline common::net::conn::Task<std::string> AnswerPing(common::net::conn::Conn& server) {
  std::string got = co_await ReadText(server);
  co_await server.Write(common::net::conn::Bytes("pong"));
  co_return got;
}

}  // namespace tarsel::component::tls::testing
