#include "constant/metadata.h"

#include <charconv>
#include <utility>

#include "common/strfmt/sprintf.h"

namespace tarsel::constant {
namespace {

std::string JoinHostPort(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

Error AddrError(std::string_view addr, std::string_view why) {
  return Error::New(Sprintf("address %s: %s", addr, why));
}

// Decimal digits only, at most 16 bits.
std::optional<uint16_t> ParsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint16_t port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return port;
}

IP ParseIP(const std::string& text) {
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return addr;
}

IPPort UnmappedPair(const IP& ip, uint16_t port) {
  IPPort out;
  if (ip) out.addr = Unmap(*ip);
  out.port = port;
  return out;
}

}  // namespace

boost::asio::ip::address Unmap(const boost::asio::ip::address& addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

std::string IPText(const IP& ip) {
  return ip ? ip->to_string() : std::string();
}

Error SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return AddrError(hostport, kMissingPort);
  size_t j = 0;
  size_t k = 0;
  std::string_view h;
  if (hostport.front() == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return AddrError(hostport, "missing ']' in address");
    if (end + 1 == hostport.size()) return AddrError(hostport, kMissingPort);
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return AddrError(hostport, kTooManyColons);
      return AddrError(hostport, kMissingPort);
    }
    h = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    h = hostport.substr(0, i);
    if (h.find(':') != std::string_view::npos) return AddrError(hostport, kTooManyColons);
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) {
    return AddrError(hostport, "unexpected '[' in address");
  }
  if (hostport.substr(k).find(']') != std::string_view::npos) {
    return AddrError(hostport, "unexpected ']' in address");
  }
  host = std::string(h);
  port = std::string(hostport.substr(i + 1));
  return {};
}

std::string Metadata::RemoteAddress() const {
  return JoinHostPort(String(), DstPort);
}

std::string Metadata::SourceAddress() const {
  return JoinHostPort(IPText(SrcIP), SrcPort);
}

std::string Metadata::SourceDetail() const {
  if (Type == INNER) return "tarsel";
  if (!Process.empty() && Uid != 0) {
    return Sprintf("%s(%s, uid=%d)", SourceAddress(), Process, Uid);
  }
  if (Uid != 0) return Sprintf("%s(uid=%d)", SourceAddress(), Uid);
  if (!Process.empty()) return Sprintf("%s(%s)", SourceAddress(), Process);
  return SourceAddress();
}

std::string Metadata::String() const {
  if (!Host.empty()) return Host;
  if (!DstIP) return "<nil>";
  return DstIP->to_string();
}

std::shared_ptr<Metadata> Metadata::Clone() const {
  return std::make_shared<Metadata>(*this);
}

IPPort Metadata::AddrPort() const {
  return UnmappedPair(DstIP, DstPort);
}

IPPort Metadata::SourceAddrPort() const {
  return UnmappedPair(SrcIP, SrcPort);
}

std::optional<boost::asio::ip::udp::endpoint> Metadata::UDPAddr() const {
  if (NetWork != UDP || !DstIP) return std::nullopt;
  return boost::asio::ip::udp::endpoint(Unmap(*DstIP), DstPort);
}

int Metadata::AddrType() const {
  if (!Host.empty() || !DstIP) return 3;
  if (DstIP->is_v4()) return 1;
  return 4;
}

std::shared_ptr<Metadata> Metadata::Pure(const std::shared_ptr<Metadata>& self) {
  if ((self->DNSMode == DNSMapping || self->DNSMode == DNSHosts) && self->DstIP) {
    auto copy = self->Clone();
    copy->Host.clear();
    return copy;
  }
  return self;
}

Error Metadata::SetRemoteAddress(std::string_view rawAddress) {
  std::string host;
  std::string port_text;
  if (Error err = SplitHostPort(rawAddress, host, port_text)) return err;
  uint16_t port = ParsePort(port_text).value_or(0);
  if (IP ip = ParseIP(host)) {
    Host.clear();
    DstIP = Unmap(*ip);
  } else {
    Host = host;
    DstIP.reset();
  }
  DstPort = port;
  return {};
}

Error Metadata::SetRemoteAddr(const std::shared_ptr<const NetAddr>& addr) {
  if (!addr) return {};
  if (auto inner = addr->RawAddr()) {
    if (!SetRemoteAddr(inner)) return {};
  }
  if (auto pair = addr->AddrPort(); pair && pair->port != 0) {
    DstPort = pair->port;
    if (pair->addr) {
      DstIP = Unmap(*pair->addr);
      return {};
    }
    if (auto host = addr->HostText()) {
      Host = *host;
      return {};
    }
  }
  return SetRemoteAddress(addr->String());
}

void Metadata::SwapSrcDst() {
  std::swap(SrcIP, DstIP);
  std::swap(SrcPort, DstPort);
  std::swap(SrcIPASN, DstIPASN);
  std::swap(SrcGeoIP, DstGeoIP);
}

}  // namespace tarsel::constant
