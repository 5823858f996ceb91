#include "transport/socks4/server_handshake.h"

#include <array>
#include <boost/asio/ip/address_v4.hpp>

#include "common/net/conn/addr.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::socks4 {
using common::net::conn::Conn;
using common::net::conn::Task;

const Error kErrVersionMismatched = Error::New("version code mismatched");
const Error kErrCommandNotSupported = Error::New("command not supported");
const Error kErrDataTooLong = Error::New("readUntilNull: data too long");
const Error kErrRequestRejected =
    Error::New("request rejected because the client program and identd report different user-ids");

namespace {
constexpr uint8_t kStatusGranted = 90;
constexpr uint8_t kStatusRejected = 93;
constexpr size_t kMaxField = 256;

// Reads bytes up to a 0 byte (not kept); more than 256 bytes before it is an error.
Task<Result<std::string>> ReadUntilNull(Conn& c) {
  std::string out;
  for (;;) {
    Result<uint8_t> b = co_await socks5::ReadByte(c);
    if (!b) co_return b.error();
    if (*b == 0) co_return out;
    if (out.size() == kMaxField) co_return kErrDataTooLong;
    out.push_back(static_cast<char>(*b));
  }
}

// 0.0.0.1 to 0.0.0.255: a SOCKS4a request whose host name follows the user id.
bool IsSocks4a(const std::array<uint8_t, 4>& ip) {
  return ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0;
}
}  // namespace

Task<ServerHandshakeResult> ServerHandshake(Conn& c,
                                            component::auth::AuthenticatorPtr authenticator) {
  ServerHandshakeResult out;
  std::vector<uint8_t> head(8);
  out.err = co_await socks5::ReadFull(c, head);
  if (out.err) co_return out;
  if (head[0] != 4) {
    out.err = kErrVersionMismatched;
    co_return out;
  }
  out.command = head[1];
  if (out.command != kCmdConnect) {
    out.err = kErrCommandNotSupported;
    co_return out;
  }
  Result<std::string> user = co_await ReadUntilNull(c);
  if (!user) {
    out.err = user.error();
    co_return out;
  }
  out.user = std::move(*user);

  uint16_t port = static_cast<uint16_t>((head[2] << 8) | head[3]);
  std::array<uint8_t, 4> ip;
  std::copy(head.begin() + 4, head.end(), ip.begin());
  std::string host;
  if (IsSocks4a(ip)) {
    Result<std::string> name = co_await ReadUntilNull(c);
    if (!name) {
      out.err = name.error();
      co_return out;
    }
    host = std::move(*name);
  } else {
    host = boost::asio::ip::address_v4(ip).to_string();
  }
  out.target = common::net::conn::JoinHostPort(host, port);

  bool granted = !authenticator || authenticator->Verify(out.user, "");
  std::vector<uint8_t> reply = head;
  reply[0] = 0;
  reply[1] = granted ? kStatusGranted : kStatusRejected;
  auto w = co_await c.Write(reply);
  out.err = granted ? w.err : kErrRequestRejected;
  co_return out;
}

}  // namespace tarsel::transport::socks4
