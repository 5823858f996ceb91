/*
 * Runs the server side of a SOCKS5 opening: greeting, optional password exchange, request, success
 * reply. ServerHandshake stops at the first step that fails, and its result keeps what was filled
 * in by then. One buffer serves the reads in turn, so a value needed later is copied out before
 * the next read overwrites it.
 */
#include "transport/socks5/server_handshake.h"

#include <array>
#include <vector>

#include "transport/socks5/error.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::socks5 {
using common::net::conn::IoResult;

namespace {
constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kMethodUserPassword = 0x02;

Task<Error> WriteAll(Conn& c, uint8_t a, uint8_t b) {
  std::vector<uint8_t> p{a, b};
  IoResult r = co_await c.Write(p);
  co_return r.err;
}

// The RFC 1929 exchange; gives the user name (also on failure, when it was read) and an error.
Task<Error> Authenticate(Conn& c, const component::auth::Authenticator& auth,
                         std::span<uint8_t> buf, std::string& user) {
  Error err = co_await WriteAll(c, 5, kMethodUserPassword);
  if (err) co_return err;
  err = co_await ReadFull(c, buf.first(2));
  if (err) co_return err;
  size_t user_len = buf[1];
  if (user_len == 0) {
    // Status 1 refuses the client; the outcome of this write is ignored, as kErrAuth is returned
    // either way.
    co_await WriteAll(c, 1, 1);
    co_return kErrAuth;
  }
  err = co_await ReadFull(c, buf.first(user_len));
  if (err) co_return err;
  // Copied before the password overwrites buf, and ahead of the check so that a refused user name
  // is still reported.
  user.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(user_len));
  Result<uint8_t> pass_len = co_await ReadByte(c);
  if (!pass_len) co_return pass_len.error();
  if (*pass_len == 0) {
    co_await WriteAll(c, 1, 1);
    co_return kErrAuth;
  }
  err = co_await ReadFull(c, buf.first(*pass_len));
  if (err) co_return err;
  std::string pass(buf.begin(), buf.begin() + *pass_len);
  if (!auth.Verify(user, pass)) {
    co_await WriteAll(c, 1, 1);
    co_return kErrAuth;
  }
  co_return co_await WriteAll(c, 1, 0);
}
}  // namespace

Task<ServerHandshakeResult> ServerHandshake(Conn& c,
                                            component::auth::AuthenticatorPtr authenticator,
                                            std::function<void(uint8_t command)> before_reply) {
  ServerHandshakeResult out;
  std::vector<uint8_t> buf(kMaxAddrLen);
  out.err = co_await ReadFull(c, std::span<uint8_t>(buf).first(2));
  if (out.err) co_return out;
  if (buf[0] != kSocksVersion) {
    out.err = kErrVersion;
    co_return out;
  }
  size_t methods = buf[1];
  out.err = co_await ReadFull(c, std::span<uint8_t>(buf).first(methods));
  if (out.err) co_return out;
  // Relies on buf still holding the method list: without an authenticator, a greeting of 5,1,2
  // matches and 5,2,0,2 does not.
  if (methods == 1 && buf[0] == kMethodUserPassword && !authenticator) {
    authenticator = component::auth::AlwaysValid();
  }

  if (authenticator) {
    out.err = co_await Authenticate(c, *authenticator, buf, out.user);
  } else {
    out.err = co_await WriteAll(c, 5, 0);
  }
  if (out.err) co_return out;

  // Version, command and a reserved byte; ReadAddr then starts at the address type.
  out.err = co_await ReadFull(c, std::span<uint8_t>(buf).first(3));
  if (out.err) co_return out;
  // A request of another version is not read on as if it were SOCKS5.
  if (buf[0] != kSocksVersion) {
    out.err = kErrVersion;
    co_return out;
  }
  out.command = buf[1];
  Result<AddrView> target = co_await ReadAddr(c, buf);
  if (!target) {
    out.err = target.error();
    co_return out;
  }
  out.target = Addr(*target);

  // Tested after the address is read, so the result carries the target of a refused command too.
  if (out.command != static_cast<uint8_t>(Command::kConnect) &&
      out.command != static_cast<uint8_t>(Command::kUDPAssociate)) {
    out.err = kErrCommandNotSupported;
    co_return out;
  }
  auto local = ParseAddrToSocksAddr(c.LocalAddr());
  if (!local) {
    out.err = kErrAddressNotSupported;
    co_return out;
  }
  if (before_reply) before_reply(out.command);
  std::vector<uint8_t> reply{5, 0, 0};
  reply.insert(reply.end(), local->bytes().begin(), local->bytes().end());
  IoResult w = co_await c.Write(reply);
  out.err = w.err;
  co_return out;
}

}  // namespace tarsel::transport::socks5
