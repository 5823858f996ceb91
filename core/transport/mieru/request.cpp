#include "transport/mieru/request.h"

#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mieru {

namespace conn = common::net::conn;

std::vector<uint8_t> EncodeRequest(uint8_t command, const socks5::Addr& destination) {
  std::vector<uint8_t> out = {5, command, 0};
  out.insert(out.end(), destination.bytes().begin(), destination.bytes().end());
  return out;
}

conn::Task<Result<Request>> ReadRequest(conn::Conn& c) {
  std::array<uint8_t, 3> head;
  if (Error err = co_await socks5::ReadFull(c, head)) co_return err;
  if (head[0] != 5) co_return Errorf("mieru request version %d is not 5", int{head[0]});
  Result<socks5::Addr> addr = co_await socks5::ReadAddr0(c);
  if (!addr) co_return addr.error();
  Request r;
  r.command = head[1];
  const auto& b = addr->bytes();
  r.port = static_cast<uint16_t>(b[b.size() - 2] << 8 | b[b.size() - 1]);
  if (b[0] == socks5::kAtypDomainName) {
    r.host.assign(b.begin() + 2, b.end() - 2);
  } else {
    r.ip.assign(b.begin() + 1, b.end() - 2);
  }
  r.destination = std::move(*addr);
  co_return r;
}

conn::Task<Error> WriteResponse(conn::Conn& c, uint8_t code) {
  const std::array<uint8_t, 10> reply = {5, code, 0, socks5::kAtypIPv4, 0, 0, 0, 0, 0, 0};
  conn::IoResult w = co_await c.Write(reply);
  co_return w.err;
}

conn::Task<Error> ReadResponse(conn::Conn& c) {
  std::array<uint8_t, 3> head;
  if (Error err = co_await socks5::ReadFull(c, head)) co_return err;
  if (head[0] != 5) co_return Errorf("mieru reply version %d is not 5", int{head[0]});
  Result<socks5::Addr> bound = co_await socks5::ReadAddr0(c);
  if (!bound) co_return bound.error();
  if (head[1] != kReplySucceeded) co_return Errorf("mieru server replied %d", int{head[1]});
  co_return Error();
}

}  // namespace tarsel::transport::mieru
