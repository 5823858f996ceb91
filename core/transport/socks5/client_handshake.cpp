#include "transport/socks5/client_handshake.h"

#include <array>
#include <vector>

#include "transport/socks5/error.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::socks5 {
using common::net::conn::IoResult;

const Error kErrVersion = Error::New("SOCKS version error");
const Error kErrAuth = Error::New("auth failed");
const Error kErrRejectedUserPass = Error::New("rejected username/password");
const Error kErrNeedAuth = Error::New("SOCKS need auth");

namespace {
constexpr uint8_t kVersion = 5;
constexpr uint8_t kMethodNoAuth = 0x00;
constexpr uint8_t kMethodUserPass = 0x02;

Task<Error> WriteAll(Conn& c, std::span<const uint8_t> p) {
  IoResult r = co_await c.Write(p);
  co_return r.err;
}

Task<Error> SubNegotiate(Conn& c, const User& user) {
  std::vector<uint8_t> msg;
  msg.reserve(3 + user.Username.size() + user.Password.size());
  msg.push_back(1);
  msg.push_back(static_cast<uint8_t>(user.Username.size()));
  msg.insert(msg.end(), user.Username.begin(), user.Username.end());
  msg.push_back(static_cast<uint8_t>(user.Password.size()));
  msg.insert(msg.end(), user.Password.begin(), user.Password.end());
  Error err = co_await WriteAll(c, msg);
  if (err) co_return err;
  std::vector<uint8_t> reply(2);
  err = co_await ReadFull(c, reply);
  if (err) co_return err;
  if (reply[1] != 0) co_return kErrRejectedUserPass;
  co_return Error{};
}
}  // namespace

Task<ClientHandshakeResult> ClientHandshake(Conn& c, AddrView target, Command command,
                                            const std::optional<User>& user) {
  if (user && (user->Username.size() > 255 || user->Password.size() > 255)) {
    co_return ClientHandshakeResult{{}, Error::New("username or password longer than 255 bytes")};
  }
  std::vector<uint8_t> greeting{kVersion, 1, user ? kMethodUserPass : kMethodNoAuth};
  Error err = co_await WriteAll(c, greeting);
  if (err) co_return ClientHandshakeResult{{}, err};

  std::vector<uint8_t> choice(2);
  err = co_await ReadFull(c, choice);
  if (err) co_return ClientHandshakeResult{{}, err};
  if (choice[0] != kVersion) co_return ClientHandshakeResult{{}, kErrVersion};
  if (choice[1] == kMethodUserPass) {
    if (!user) co_return ClientHandshakeResult{{}, kErrAuth};
    err = co_await SubNegotiate(c, *user);
    if (err) co_return ClientHandshakeResult{{}, err};
  } else if (choice[1] != kMethodNoAuth) {
    co_return ClientHandshakeResult{{}, kErrNeedAuth};
  }

  std::vector<uint8_t> request{kVersion, static_cast<uint8_t>(command), 0};
  request.insert(request.end(), target.begin(), target.end());
  err = co_await WriteAll(c, request);
  if (err) co_return ClientHandshakeResult{{}, err};

  std::vector<uint8_t> buf(kMaxAddrLen);
  err = co_await ReadFull(c, std::span<uint8_t>(buf).first(3));
  if (err) co_return ClientHandshakeResult{{}, err};
  uint8_t code = buf[1];
  Result<AddrView> bound = co_await ReadAddr(c, buf);
  if (!bound) co_return ClientHandshakeResult{{}, bound.error()};
  ClientHandshakeResult out{Addr(*bound), {}};
  if (code != 0) out.err = SocksError(code);
  co_return out;
}

}  // namespace tarsel::transport::socks5
