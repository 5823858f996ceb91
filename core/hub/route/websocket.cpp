#include "hub/route/websocket.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/beast/core/string.hpp>

#include "common/net/websocket.h"
#include "hub/route/reply.h"

namespace tarsel::hub::route {

namespace {

struct Refusal {
  int status;
  const char* message;
};

// The first check the request fails, in the order clients expect them.
std::optional<Refusal> CheckHandshake(const Request& r) {
  if (r.raw.method != "GET") return Refusal{405, "handshake error: bad HTTP request method"};
  if (r.raw.proto_major < 1 || (r.raw.proto_major == 1 && r.raw.proto_minor < 1))
    return Refusal{505, "handshake error: bad HTTP protocol version"};
  if (r.raw.authority.empty()) return Refusal{400, "handshake error: bad Host header"};
  if (!boost::beast::iequals(r.Header("Upgrade"), "websocket"))
    return Refusal{400, "handshake error: bad Upgrade header"};
  std::string connection = r.Header("Connection");
  if (connection != "Upgrade") {
    boost::algorithm::to_lower(connection);
    if (connection.find("upgrade") == std::string::npos)
      return Refusal{400, "handshake error: bad Connection header"};
  }
  if (r.Header("Sec-WebSocket-Key").size() != 24)
    return Refusal{400, "handshake error: bad Sec-WebSocket-Key header"};
  if (r.Header("Sec-WebSocket-Version") != "13") {
    return Refusal{r.HasHeader("Sec-WebSocket-Version") ? 426 : 400,
                   "handshake error: bad Sec-WebSocket-Version header"};
  }
  return std::nullopt;
}

}  // namespace

Task<Result<common::net::conn::ConnPtr>> wsUpgrade(Request& r, ResponseWriter& w) {
  if (std::optional<Refusal> refused = CheckHandshake(r)) {
    if (refused->status == 426) w.Header().emplace_back("Sec-WebSocket-Version", "13");
    co_await RenderPlain(w, refused->status, refused->message);
    co_return Errorf("%s", refused->message);
  }
  Result<common::net::conn::ConnPtr> taken = w.Hijack();
  if (!taken.ok()) {
    co_await RenderPlain(w, 500, taken.error().text());
    co_return taken.error();
  }
  if (r.released) r.released();
  common::net::conn::ConnPtr conn = *taken;
  conn->SetDeadline({});
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      common::net::GetWebSocketSecAccept(r.Header("Sec-WebSocket-Key")) +
      "\r\nUpgrade: websocket\r\n\r\n";
  auto written =
      co_await conn->Write({reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
  if (written.err) {
    conn->Close();
    co_return written.err;
  }
  co_return conn;
}

std::vector<uint8_t> wsFrameHeader(uint8_t opcode, uint64_t size) {
  std::vector<uint8_t> header{static_cast<uint8_t>(0x80 | opcode)};
  if (size <= 125) {
    header.push_back(static_cast<uint8_t>(size));
  } else if (size <= 65535) {
    header.push_back(126);
    header.push_back(static_cast<uint8_t>(size >> 8));
    header.push_back(static_cast<uint8_t>(size));
  } else {
    header.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      header.push_back(static_cast<uint8_t>(size >> shift));
  }
  return header;
}

Task<Error> wsWriteServerMessage(common::net::conn::Conn& conn, uint8_t opcode,
                                 std::span<const uint8_t> payload) {
  const std::vector<uint8_t> header = wsFrameHeader(opcode, payload.size());
  auto r = co_await conn.Write(header);
  if (r.err) co_return r.err;
  if (payload.empty()) co_return Error{};
  r = co_await conn.Write(payload);
  co_return r.err;
}

Task<Error> wsWriteServerText(common::net::conn::Conn& conn, std::span<const uint8_t> payload) {
  co_return co_await wsWriteServerMessage(conn, 1, payload);
}

}  // namespace tarsel::hub::route
