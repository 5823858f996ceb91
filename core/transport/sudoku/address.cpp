#include "transport/sudoku/address.h"

#include <charconv>

#include "common/net/conn/addr.h"
#include "common/net/conn/errors.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::sudoku {

namespace conn = common::net::conn;

Result<std::vector<uint8_t>> EncodeAddress(std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) {
    return Errorf("address %s: missing port in address", hostport);
  }
  std::string_view host = hostport.substr(0, colon);
  std::string_view port_text = hostport.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return Errorf("address %s: missing ']' in address", hostport);
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Errorf("address %s: too many colons in address", hostport);
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return Errorf("strconv.ParseUint: parsing %q: invalid syntax", port_text);
  }
  host = host.substr(0, host.find('%'));
  auto addr = socks5::ParseAddr(conn::JoinHostPort(std::string(host), static_cast<uint16_t>(port)));
  if (!addr) return Error::New("domain too long");
  return addr->bytes();
}

Result<std::pair<std::string, size_t>> DecodeAddressBytes(std::span<const uint8_t> b) {
  if (b.empty()) return shadowsocks::crypto::kUnexpectedEOF;
  uint8_t type = b[0];
  if (type != socks5::kAtypIPv4 && type != socks5::kAtypDomainName && type != socks5::kAtypIPv6) {
    return Errorf("unknown address type: %d", type);
  }
  auto whole = socks5::SplitAddr(b);
  if (!whole) return shadowsocks::crypto::kUnexpectedEOF;
  return std::pair{socks5::AddrString(*whole), whole->size()};
}

conn::Task<Result<std::string>> DecodeAddress(conn::Conn& c) {
  std::vector<uint8_t> buf(socks5::kMaxAddrLen);
  auto r = co_await shadowsocks::crypto::ReadFull(c, std::span(buf).first(1));
  if (r.err) co_return r.err;
  size_t rest = 0;
  switch (buf[0]) {
    case socks5::kAtypIPv4:
      rest = 4 + 2;
      break;
    case socks5::kAtypIPv6:
      rest = 16 + 2;
      break;
    case socks5::kAtypDomainName: {
      r = co_await shadowsocks::crypto::ReadFull(c, std::span(buf).subspan(1, 1));
      if (r.err) co_return Is(r.err, conn::kEOF) ? shadowsocks::crypto::kUnexpectedEOF : r.err;
      rest = size_t{buf[1]} + 2;
      break;
    }
    default:
      co_return Errorf("unknown address type: %d", buf[0]);
  }
  size_t at = buf[0] == socks5::kAtypDomainName ? 2 : 1;
  r = co_await shadowsocks::crypto::ReadFull(c, std::span(buf).subspan(at, rest));
  if (r.err) co_return Is(r.err, conn::kEOF) ? shadowsocks::crypto::kUnexpectedEOF : r.err;
  co_return socks5::AddrString(std::span(buf).first(at + rest));
}

}  // namespace tarsel::transport::sudoku
