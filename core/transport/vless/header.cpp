#include "transport/vless/header.h"

#include "transport/socks5/read_addr.h"

namespace tarsel::transport::vless {

namespace conn = common::net::conn;

const Error kErrUnexpectedResponseVersion = Error::New("unexpected response version");
const Error kErrDomainTooLong = Error::New("vless: domain name longer than 255 bytes");

DstAddr DstFromIP(const boost::asio::ip::address& ip, uint16_t port) {
  DstAddr d;
  d.Port = port;
  if (ip.is_v4()) {
    const auto b = ip.to_v4().to_bytes();
    d.AddrType = kAddrIPv4;
    d.Addr.assign(b.begin(), b.end());
  } else {
    const auto b = ip.to_v6().to_bytes();
    d.AddrType = kAddrIPv6;
    d.Addr.assign(b.begin(), b.end());
  }
  return d;
}

Result<DstAddr> DstFromDomain(std::string_view host, uint16_t port) {
  if (host.size() > 255) return kErrDomainTooLong;
  DstAddr d;
  d.Port = port;
  d.AddrType = kAddrDomain;
  d.Addr.push_back(static_cast<uint8_t>(host.size()));
  d.Addr.insert(d.Addr.end(), host.begin(), host.end());
  return d;
}

std::vector<uint8_t> EncodeRequest(const UserID& id, std::span<const uint8_t> addons,
                                   const DstAddr& dst, std::span<const uint8_t> payload) {
  const uint8_t command = dst.Mux ? kCommandMux : dst.UDP ? kCommandUDP : kCommandTCP;
  std::vector<uint8_t> out;
  out.reserve(22 + addons.size() + dst.Addr.size() + payload.size());
  out.push_back(kVersion);
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(static_cast<uint8_t>(addons.size()));
  out.insert(out.end(), addons.begin(), addons.end());
  out.push_back(command);
  if (command != kCommandMux) {
    out.push_back(static_cast<uint8_t>(dst.Port >> 8));
    out.push_back(static_cast<uint8_t>(dst.Port));
    out.push_back(dst.AddrType);
    out.insert(out.end(), dst.Addr.begin(), dst.Addr.end());
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

conn::Task<Error> ReadResponse(conn::Conn& c) {
  std::array<uint8_t, 2> head;
  if (Error err = co_await socks5::ReadFull(c, head)) co_return err;
  if (head[0] != kVersion) co_return kErrUnexpectedResponseVersion;
  if (head[1] > 0) {
    // A failure here is the stream's failure: the bytes after the addons cannot be found.
    std::array<uint8_t, 255> skipped;
    if (Error err = co_await socks5::ReadFull(c, std::span(skipped).first(head[1])))
      co_return Wrap(err, "vless: read response addons");
  }
  co_return Error();
}

conn::Task<Result<Request>> ReadRequest(conn::Conn& c) {
  std::array<uint8_t, 1 + 16 + 1> head;
  if (Error err = co_await socks5::ReadFull(c, std::span(head).first(1))) co_return err;
  if (head[0] != kVersion) co_return Errorf("unknown version: %d", int(head[0]));
  if (Error err = co_await socks5::ReadFull(c, std::span(head).subspan(1))) co_return err;
  Request r;
  std::copy_n(head.begin() + 1, 16, r.id.begin());
  const size_t addons_length = head[17];
  std::array<uint8_t, 255 + 1 + 2 + 1> field;
  if (Error err = co_await socks5::ReadFull(c, std::span(field).first(addons_length + 1)))
    co_return err;
  if (addons_length > 0) {
    Result<Addons> addons = DecodeAddons(std::span(field).first(addons_length));
    if (!addons) co_return addons.error();
    r.addons = std::move(*addons);
  }
  r.command = field[addons_length];
  if (r.command == kCommandMux) co_return r;

  // Port and type, then the address, which is rebuilt in SOCKS form: type, address, port.
  if (Error err = co_await socks5::ReadFull(c, std::span(field).first(3))) co_return err;
  const uint8_t port_high = field[0];
  const uint8_t port_low = field[1];
  std::vector<uint8_t> socks;
  size_t length = 0;
  switch (field[2]) {
    case kAddrIPv4:
      socks.push_back(socks5::kAtypIPv4);
      length = 4;
      break;
    case kAddrIPv6:
      socks.push_back(socks5::kAtypIPv6);
      length = 16;
      break;
    case kAddrDomain: {
      if (Error err = co_await socks5::ReadFull(c, std::span(field).first(1))) co_return err;
      socks.push_back(socks5::kAtypDomainName);
      socks.push_back(field[0]);
      length = field[0];
      break;
    }
    default:
      co_return Errorf("unknown address type: %d", int(field[2]));
  }
  if (Error err = co_await socks5::ReadFull(c, std::span(field).first(length))) co_return err;
  socks.insert(socks.end(), field.begin(), field.begin() + static_cast<ptrdiff_t>(length));
  socks.push_back(port_high);
  socks.push_back(port_low);
  r.destination = socks5::Addr(std::move(socks));
  co_return r;
}

}  // namespace tarsel::transport::vless
