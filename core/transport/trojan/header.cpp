#include "transport/trojan/header.h"

#include <array>

#include "transport/socks5/read_addr.h"
#include "transport/trojan/key.h"

namespace tarsel::transport::trojan {

std::vector<uint8_t> EncodeHeader(std::string_view key, uint8_t command, socks5::AddrView addr) {
  std::vector<uint8_t> out;
  out.reserve(key.size() + 2 + 1 + addr.size() + 2);
  out.insert(out.end(), key.begin(), key.end());
  out.push_back('\r');
  out.push_back('\n');
  out.push_back(command);
  out.insert(out.end(), addr.begin(), addr.end());
  out.push_back('\r');
  out.push_back('\n');
  return out;
}

common::net::conn::Task<Error> WriteHeader(common::net::conn::Conn& c, std::string_view key,
                                           uint8_t command, socks5::AddrView addr) {
  const std::vector<uint8_t> header = EncodeHeader(key, command, addr);
  common::net::conn::IoResult w = co_await c.Write(header);
  co_return w.err;
}

common::net::conn::Task<Result<std::string>> ReadKey(common::net::conn::Conn& c) {
  std::string key(kKeyLength, '\0');
  if (Error err = co_await socks5::ReadFull(
          c, std::span(reinterpret_cast<uint8_t*>(key.data()), key.size())))
    co_return err;
  co_return key;
}

common::net::conn::Task<Result<Request>> ReadRequestAfterKey(common::net::conn::Conn& c) {
  std::array<uint8_t, 3> crlf_command;
  if (Error err = co_await socks5::ReadFull(c, crlf_command)) co_return err;
  Request r;
  r.command = crlf_command[2];
  Result<socks5::Addr> addr = co_await socks5::ReadAddr0(c);
  if (!addr) co_return addr.error();
  r.destination = std::move(*addr);
  std::array<uint8_t, 2> crlf;
  if (Error err = co_await socks5::ReadFull(c, crlf)) co_return err;
  co_return r;
}

}  // namespace tarsel::transport::trojan
