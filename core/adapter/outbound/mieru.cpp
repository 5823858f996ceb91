#include "adapter/outbound/mieru.h"

#include <boost/asio/ip/address.hpp>
#include <cstdio>

#include <charconv>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "common/net/packet/packet.h"
#include "context/cancel/context.h"
#include "transport/mieru/udp_associate.h"

namespace tarsel::adapter::outbound {

namespace conn = common::net::conn;
namespace mieru = transport::mieru;
using common::structure::Field;

namespace {

constexpr const char* kMultiplexingLevels[] = {"MULTIPLEXING_DEFAULT", "MULTIPLEXING_OFF",
                                               "MULTIPLEXING_LOW", "MULTIPLEXING_MIDDLE",
                                               "MULTIPLEXING_HIGH"};
constexpr const char* kHandshakeModes[] = {"HANDSHAKE_DEFAULT", "HANDSHAKE_STANDARD",
                                           "HANDSHAKE_NO_WAIT"};

// The position of `name` in `names`, or -1.
template <size_t N>
int IndexOf(const char* const (&names)[N], const std::string& name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return -1;
}

// The destination as the client's address record: the host name when set, else the IP.
mieru::NetAddrSpec metadataToMieruNetAddrSpec(const constant::Metadata& m) {
  mieru::NetAddrSpec target;
  if (!m.Host.empty()) {
    std::vector<uint8_t> b = {transport::socks5::kAtypDomainName,
                              static_cast<uint8_t>(m.Host.size())};
    b.insert(b.end(), m.Host.begin(), m.Host.end());
    b.push_back(static_cast<uint8_t>(m.DstPort >> 8));
    b.push_back(static_cast<uint8_t>(m.DstPort));
    target.address = transport::socks5::Addr(std::move(b));
  } else if (m.DstIP) {
    target.address = transport::socks5::AddrFromStdAddrPort(*m.DstIP, m.DstPort);
  }
  target.network = m.NetWork.String();
  return target;
}

}  // namespace

const common::structure::FieldTable& MieruOption::StructureFields() {
  using O = MieruOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>("port,omitempty"),
      {
          Field("PortRange", &O::PortRange, R"(proxy:"port-range,omitempty")"),
          Field("Transport", &O::Transport, R"(proxy:"transport")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("UserName", &O::UserName, R"(proxy:"username")"),
          Field("Password", &O::Password, R"(proxy:"password")"),
          Field("Multiplexing", &O::Multiplexing, R"(proxy:"multiplexing,omitempty")"),
          Field("HandshakeMode", &O::HandshakeMode, R"(proxy:"handshake-mode,omitempty")"),
          Field("TrafficPattern", &O::TrafficPattern, R"(proxy:"traffic-pattern,omitempty")"),
      },
  });
  return t;
}

std::optional<std::pair<int, int>> beginAndEndPortFromPortRange(const std::string& range) {
  int begin = 0, end = 0;
  if (std::sscanf(range.c_str(), "%d-%d", &begin, &end) != 2) return std::nullopt;
  return std::pair{begin, end};
}

Error validateMieruOption(const MieruOption& o) {
  if (o.Name.empty()) return Error::New("name is empty");
  if (o.Server.empty()) return Error::New("server is empty");
  if (o.Port == 0 && o.PortRange.empty())
    return Error::New("either port or port-range must be set");
  if (o.Port != 0) {
    if (!o.PortRange.empty())
      return Error::New("port and port-range cannot be set at the same time");
    if (o.Port < 1 || o.Port > 65535) return Error::New("port must be between 1 and 65535");
  }
  if (!o.PortRange.empty()) {
    auto range = beginAndEndPortFromPortRange(o.PortRange);
    if (!range) return Error::New("invalid port-range format");
    if (range->first < 1 || range->first > 65535)
      return Error::New("begin port must be between 1 and 65535");
    if (range->second < 1 || range->second > 65535)
      return Error::New("end port must be between 1 and 65535");
    if (range->second < range->first)
      return Error::New("begin port must be less than or equal to end port");
  }
  if (o.Transport != "TCP" && o.Transport != "UDP")
    return Error::New("transport must be TCP or UDP");
  if (o.UserName.empty()) return Error::New("username is empty");
  if (o.Password.empty()) return Error::New("password is empty");
  if (!o.Multiplexing.empty() && IndexOf(kMultiplexingLevels, o.Multiplexing) < 0)
    return Errorf("invalid multiplexing level: %s", o.Multiplexing);
  if (!o.HandshakeMode.empty() && IndexOf(kHandshakeModes, o.HandshakeMode) < 0)
    return Errorf("invalid handshake mode: %s", o.HandshakeMode);
  if (!o.TrafficPattern.empty()) {
    auto pattern = mieru::DecodeTrafficPattern(o.TrafficPattern);
    if (!pattern)
      return Errorf("failed to decode traffic pattern %q: %w", o.TrafficPattern, pattern.error());
    if (Error err = mieru::ValidateTrafficPattern(*pattern))
      return Errorf("invalid traffic pattern %q: %w", o.TrafficPattern, err);
  }
  return {};
}

Result<mieru::ClientConfig> buildMieruClientConfig(const MieruOption& o) {
  if (Error err = validateMieruOption(o)) return Errorf("failed to validate mieru option: %w", err);
  mieru::ClientConfig c;
  c.profile_name = o.Name;
  c.username = o.UserName;
  c.password = o.Password;
  boost::system::error_code ec;
  boost::asio::ip::make_address(o.Server, ec);
  if (!ec) {
    c.ip_address = o.Server;
  } else {
    c.domain_name = o.Server;
  }
  if (o.Port != 0) {
    c.binding.port = static_cast<uint16_t>(o.Port);
  } else {
    c.binding.port_range = o.PortRange;
  }
  c.binding.protocol =
      o.Transport == "UDP" ? mieru::TransportProtocol::kUdp : mieru::TransportProtocol::kTcp;
  if (int level = IndexOf(kMultiplexingLevels, o.Multiplexing); level >= 0)
    c.multiplexing = static_cast<mieru::MultiplexingLevel>(level);
  if (int mode = IndexOf(kHandshakeModes, o.HandshakeMode); mode >= 0)
    c.handshake_mode = static_cast<mieru::HandshakeMode>(mode);
  if (!o.TrafficPattern.empty()) c.traffic_pattern = *mieru::DecodeTrafficPattern(o.TrafficPattern);
  return c;
}

Task<Result<conn::PacketConnPtr>> mieruPacketDialer::ListenPacket(context::ContextPtr ctx,
                                                                  std::string network,
                                                                  std::string local,
                                                                  std::string remote) const {
  std::string host, port;
  boost::system::error_code ec;
  if (Error err = constant::SplitHostPort(remote, host, port))
    co_return Errorf("invalid address %s: %w", remote, err);
  const auto ip = boost::asio::ip::make_address(host, ec);
  unsigned number = 0;
  const auto parsed = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec || parsed.ec != std::errc() || parsed.ptr != port.data() + port.size() || number > 65535)
    co_return Errorf("invalid address %s: %w", remote, Error::New("not an IP address with port"));
  auto listen = dialer->ListenPacket(std::move(ctx), std::move(network), std::move(local),
                                     conn::Addr::Udp(ip, static_cast<uint16_t>(number)));
  Result<conn::PacketConnPtr> pc = co_await std::move(listen);
  co_return pc;
}

Task<Result<std::vector<boost::asio::ip::address>>> mieruDNSResolver::LookupIP(
    context::ContextPtr, std::string, std::string host) const {
  auto resolve = resolveIPWithResolver(std::move(host), prefer,
                                       component::resolver::ProxyServerHostResolver.load());
  Result<boost::asio::ip::address> ip = co_await std::move(resolve);
  if (!ip) co_return Errorf("can't resolve ip: %w", ip.error());
  co_return std::vector<boost::asio::ip::address>{*ip};
}

Result<std::shared_ptr<Mieru>> NewMieru(MieruOption option) {
  Result<mieru::ClientConfig> config = buildMieruClientConfig(option);
  if (!config) return Errorf("failed to build mieru client config: %w", config.error());
  auto client = std::make_unique<mieru::Client>();
  if (Error err = client->Store(std::move(*config)))
    return Errorf("failed to store mieru client config: %w", err);
  uint16_t port = static_cast<uint16_t>(option.Port);
  if (port == 0)
    port = static_cast<uint16_t>(beginAndEndPortFromPortRange(option.PortRange)->first);
  BaseOption base = NewBaseOption(option.Name, JoinServerAddr(option.Server, port),
                                  constant::AdapterType::Mieru, option.UDP, option.Basic);
  return std::make_shared<Mieru>(std::move(base), std::move(option), std::move(client));
}

Mieru::Mieru(BaseOption base, MieruOption option, std::unique_ptr<mieru::Client> client)
    : Base(std::move(base), option.Basic), option_(std::move(option)), client_(std::move(client)) {}

Mieru::~Mieru() {
  client_->Stop();
}

Error Mieru::ensureClientIsRunning() {
  std::lock_guard lock(mu_);
  if (client_->IsRunning()) return {};
  mieru::ClientConfig config = client_->Load();
  // The server's host name goes to the engine's dialer unresolved; the adapter outlives every
  // underlay its client keeps.
  config.stream_dialer = [this](std::string host, uint16_t port) -> Task<Result<conn::ConnPtr>> {
    auto dial =
        dialer_->DialContext(context::Context::Background(), "tcp", JoinServerAddr(host, port));
    Result<conn::ConnPtr> c = co_await std::move(dial);
    co_return c;
  };
  config.packet_dialer = [dialer = mieruPacketDialer{dialer_}](
                             conn::Addr server) -> Task<Result<conn::PacketConnPtr>> {
    auto listen = dialer.ListenPacket(context::Context::Background(), "udp", "", server.String());
    Result<conn::PacketConnPtr> pc = co_await std::move(listen);
    co_return pc;
  };
  config.resolver = [resolver = mieruDNSResolver{Prefer()}](
                        std::string host) -> Task<Result<boost::asio::ip::address>> {
    auto lookup = resolver.LookupIP(context::Context::Background(), "ip", std::move(host));
    Result<std::vector<boost::asio::ip::address>> ips = co_await std::move(lookup);
    if (!ips) co_return ips.error();
    co_return ips->front();
  };
  if (Error err = client_->Store(std::move(config))) return err;
  if (Error err = client_->Start()) return Errorf("failed to start mieru client: %w", err);
  return {};
}

Task<Result<constant::ConnPtr>> Mieru::DialContext(context::ContextPtr ctx,
                                                   constant::MetadataPtr metadata) {
  (void)ctx;
  if (Error err = ensureClientIsRunning()) co_return err;
  const mieru::NetAddrSpec target = metadataToMieruNetAddrSpec(*metadata);
  auto dial = client_->DialStream(target);
  Result<conn::ConnPtr> stream = co_await std::move(dial);
  if (!stream) co_return Errorf("dial to %s failed: %w", target.String(), stream.error());
  co_return NewConn(*stream, *this);
}

Task<Result<constant::PacketConnPtr>> Mieru::ListenPacketContext(context::ContextPtr ctx,
                                                                 constant::MetadataPtr metadata) {
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  if (Error err = ensureClientIsRunning()) co_return err;
  const auto endpoint = metadata->UDPAddr();
  mieru::NetAddrSpec target{
      transport::socks5::AddrFromStdAddrPort(*metadata->DstIP, metadata->DstPort), "udp"};
  auto dial = client_->DialStream(target);
  Result<conn::ConnPtr> stream = co_await std::move(dial);
  if (!stream) {
    const std::string udp =
        endpoint ? conn::JoinHostPort(endpoint->address().to_string(), endpoint->port())
                 : target.String();
    co_return Errorf("dial to %s failed: %w", udp, stream.error());
  }
  auto pc = common::net::packet::NewThreadSafePacketConn(
      std::make_shared<mieru::UdpAssociateConn>(*stream));
  co_return NewPacketConn(pc, *this);
}

Error Mieru::Close() {
  std::lock_guard lock(mu_);
  if (client_->IsRunning()) return client_->Stop();
  return {};
}

}  // namespace tarsel::adapter::outbound
