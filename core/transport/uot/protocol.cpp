#include "transport/uot/protocol.h"

#include <array>
#include <cstring>
#include <string>

#include "transport/socks5/addr.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::uot {

namespace ip = boost::asio::ip;

const Error kBadAddress = Error::New("uot: invalid address");

namespace {

constexpr uint8_t kFamilyIPv4 = 0x00;
constexpr uint8_t kFamilyIPv6 = 0x01;
constexpr uint8_t kFamilyName = 0x02;

// IPv4-mapped IPv6 travels as IPv4.
ip::address Unmap(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

uint16_t PortOf(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The family byte and the address bytes of an IPv4 or IPv6 address; returns what it wrote.
template <class Address>
size_t WriteIP(uint8_t* out, uint8_t family, const Address& a) {
  out[0] = family;
  const auto b = a.to_bytes();
  std::memcpy(out + 1, b.data(), b.size());
  return 1 + b.size();
}

// The address bytes and the port after an IPv4 or IPv6 family byte; buf is room to read into.
template <class Address>
conn::Task<Result<conn::Addr>> ReadIP(conn::Conn& c, std::span<uint8_t> buf) {
  typename Address::bytes_type b;
  Error err = co_await socks5::ReadFull(c, buf.first(b.size() + 2));
  if (err) co_return err;
  std::memcpy(b.data(), buf.data(), b.size());
  co_return conn::Addr::Udp(Address(b), PortOf(buf.data() + b.size()));
}

}  // namespace

conn::Addr MagicDestination(int version) {
  return conn::Addr::Domain("udp", version == kLegacyVersion ? kLegacyMagicAddress : kMagicAddress,
                            0);
}

size_t AddrLen(const conn::Addr& addr) {
  if (addr.IsIP()) return Unmap(addr.IP()).is_v4() ? 1 + 4 + 2 : 1 + 16 + 2;
  if (addr.IsDomain() && !addr.Host().empty() && addr.Host().size() <= 255)
    return 1 + 1 + addr.Host().size() + 2;
  return 0;
}

size_t WriteAddr(uint8_t* out, const conn::Addr& addr) {
  size_t n = 0;
  if (addr.IsIP()) {
    const ip::address a = Unmap(addr.IP());
    n = a.is_v4() ? WriteIP(out, kFamilyIPv4, a.to_v4()) : WriteIP(out, kFamilyIPv6, a.to_v6());
  } else {
    const std::string& host = addr.Host();
    out[n++] = kFamilyName;
    out[n++] = static_cast<uint8_t>(host.size());
    std::memcpy(out + n, host.data(), host.size());
    n += host.size();
  }
  out[n++] = static_cast<uint8_t>(addr.Port() >> 8);
  out[n++] = static_cast<uint8_t>(addr.Port());
  return n;
}

conn::Task<Result<conn::Addr>> ReadAddr(conn::Conn& c) {
  auto family = co_await socks5::ReadByte(c);
  if (!family) co_return family.error();
  std::array<uint8_t, 255 + 2> buf;
  switch (*family) {
    case kFamilyIPv4: {
      auto addr = co_await ReadIP<ip::address_v4>(c, buf);
      co_return addr;
    }
    case kFamilyIPv6: {
      auto addr = co_await ReadIP<ip::address_v6>(c, buf);
      co_return addr;
    }
    case kFamilyName: {
      auto len = co_await socks5::ReadByte(c);
      if (!len) co_return len.error();
      Error err = co_await socks5::ReadFull(c, std::span(buf).first(*len + 2u));
      if (err) co_return err;
      std::string host(reinterpret_cast<const char*>(buf.data()), *len);
      co_return conn::Addr::Domain("udp", std::move(host), PortOf(buf.data() + *len));
    }
    default:
      co_return kBadAddress;
  }
}

Result<std::vector<uint8_t>> EncodeRequest(const Request& request) {
  auto dest = socks5::ParseAddrToSocksAddr(request.destination);
  if (!dest) return kBadAddress;
  std::vector<uint8_t> out;
  out.reserve(1 + dest->bytes().size());
  out.push_back(request.is_connect ? 1 : 0);
  out.insert(out.end(), dest->bytes().begin(), dest->bytes().end());
  return out;
}

conn::Task<Result<Request>> ReadRequest(conn::Conn& c) {
  auto flag = co_await socks5::ReadByte(c);
  if (!flag) co_return flag.error();
  auto dest = co_await socks5::ReadAddr0(c);
  if (!dest) co_return dest.error();
  Request r;
  r.is_connect = *flag != 0;
  if (auto udp = socks5::UDPAddr(dest->view())) {
    r.destination = *udp;
  } else {
    // A name: length byte, name, port.
    const auto v = dest->view();
    const size_t len = v[1];
    r.destination = conn::Addr::Domain(
        "udp", std::string(reinterpret_cast<const char*>(v.data() + 2), len), PortOf(&v[2 + len]));
  }
  co_return r;
}

}  // namespace tarsel::transport::uot
