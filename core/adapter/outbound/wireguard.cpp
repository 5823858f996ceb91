#include "adapter/outbound/wireguard.h"

#include <algorithm>
#include <functional>

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "adapter/outbound/tunnel_resolver.h"
#include "common/structure/decoder.h"
#include "common/utils/base64.h"
#include "component/resolver/resolver.h"
#include "dns/config/nameserver.h"
#include "dns/resolver.h"
#include "log/log.h"
#include "transport/wireguard/device.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
namespace nc = common::net::conn;
using boost::asio::ip::udp;
using common::structure::Field;
using Clock = std::chrono::steady_clock;

const common::structure::FieldTable& WireGuardPeerOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("Server", &WireGuardPeerOption::Server, R"(proxy:"server")"),
      Field("Port", &WireGuardPeerOption::Port, R"(proxy:"port")"),
      Field("PublicKey", &WireGuardPeerOption::PublicKey, R"(proxy:"public-key,omitempty")"),
      Field("PreSharedKey", &WireGuardPeerOption::PreSharedKey,
            R"(proxy:"pre-shared-key,omitempty")"),
      Field("Reserved", &WireGuardPeerOption::Reserved, R"(proxy:"reserved,omitempty")"),
      Field("AllowedIPs", &WireGuardPeerOption::AllowedIPs, R"(proxy:"allowed-ips,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& AmneziaWGOption::StructureFields() {
  using O = AmneziaWGOption;
  static const common::structure::FieldTable t = {
      Field("Version", &O::Version, R"(proxy:"version,omitempty")"),
      Field("JC", &O::JC, R"(proxy:"jc,omitempty")"),
      Field("JMin", &O::JMin, R"(proxy:"jmin,omitempty")"),
      Field("JMax", &O::JMax, R"(proxy:"jmax,omitempty")"),
      Field("S1", &O::S1, R"(proxy:"s1,omitempty")"),
      Field("S2", &O::S2, R"(proxy:"s2,omitempty")"),
      Field("S3", &O::S3, R"(proxy:"s3,omitempty")"),
      Field("S4", &O::S4, R"(proxy:"s4,omitempty")"),
      Field("H1", &O::H1, R"(proxy:"h1,omitempty")"),
      Field("H2", &O::H2, R"(proxy:"h2,omitempty")"),
      Field("H3", &O::H3, R"(proxy:"h3,omitempty")"),
      Field("H4", &O::H4, R"(proxy:"h4,omitempty")"),
      Field("I1", &O::I1, R"(proxy:"i1,omitempty")"),
      Field("I2", &O::I2, R"(proxy:"i2,omitempty")"),
      Field("I3", &O::I3, R"(proxy:"i3,omitempty")"),
      Field("I4", &O::I4, R"(proxy:"i4,omitempty")"),
      Field("I5", &O::I5, R"(proxy:"i5,omitempty")"),
      Field("J1", &O::J1, R"(proxy:"j1,omitempty")"),
      Field("J2", &O::J2, R"(proxy:"j2,omitempty")"),
      Field("J3", &O::J3, R"(proxy:"j3,omitempty")"),
      Field("Itime", &O::Itime, R"(proxy:"itime,omitempty")"),
      Field("HeaderProtectionKey", &O::HeaderProtectionKey,
            R"(proxy:"header-protection-key,omitempty")"),
      Field("ContentPaddingAddition", &O::ContentPaddingAddition,
            R"(proxy:"content-padding-addition,omitempty")"),
      Field("RekeyAfterTime", &O::RekeyAfterTime, R"(proxy:"rekey-after-time,omitempty")"),
      Field("RekeyTimeout", &O::RekeyTimeout, R"(proxy:"rekey-timeout,omitempty")"),
      Field("RejectAfterTime", &O::RejectAfterTime, R"(proxy:"reject-after-time,omitempty")"),
      Field("KeepaliveTimeout", &O::KeepaliveTimeout, R"(proxy:"keepalive-timeout,omitempty")"),
      Field("MaxHandshakeAttempts", &O::MaxHandshakeAttempts,
            R"(proxy:"max-handshake-attempts,omitempty")"),
      Field("RandomTrailers", &O::RandomTrailers, R"(proxy:"random-trailers,omitempty")"),
      Field("DisableCookies", &O::DisableCookies, R"(proxy:"disable-cookies,omitempty")"),
  };
  return t;
}

const common::structure::FieldTable& WireGuardOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("BasicOption", &WireGuardOption::Basic, R"(proxy:",squash")"),
      Field("WireGuardPeerOption", &WireGuardOption::Peer, R"(proxy:",squash")"),
      Field("Name", &WireGuardOption::Name, R"(proxy:"name")"),
      Field("Ip", &WireGuardOption::Ip, R"(proxy:"ip,omitempty")"),
      Field("Ipv6", &WireGuardOption::Ipv6, R"(proxy:"ipv6,omitempty")"),
      Field("PrivateKey", &WireGuardOption::PrivateKey, R"(proxy:"private-key")"),
      Field("Workers", &WireGuardOption::Workers, R"(proxy:"workers,omitempty")"),
      Field("MTU", &WireGuardOption::MTU, R"(proxy:"mtu,omitempty")"),
      Field("UDP", &WireGuardOption::UDP, R"(proxy:"udp,omitempty")"),
      Field("PersistentKeepalive", &WireGuardOption::PersistentKeepalive,
            R"(proxy:"persistent-keepalive,omitempty")"),
      Field("IPStack", &WireGuardOption::IPStack, R"(proxy:"ip-stack,omitempty")"),
      Field("AmneziaWGOption", &WireGuardOption::AmneziaWG,
            R"(proxy:"amnezia-wg-option,omitempty")"),
      Field("Peers", &WireGuardOption::Peers, R"(proxy:"peers,omitempty")"),
      Field("RemoteDnsResolve", &WireGuardOption::RemoteDnsResolve,
            R"(proxy:"remote-dns-resolve,omitempty")"),
      Field("Dns", &WireGuardOption::Dns, R"(proxy:"dns,omitempty")"),
      Field("RefreshServerIPInterval", &WireGuardOption::RefreshServerIPInterval,
            R"(proxy:"refresh-server-ip-interval,omitempty")"),
  };
  return t;
}

namespace {

std::string LowerHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Decodes a standard base64 key into lower-case hex; the key's text is never in the error.
Error HexKey(std::string& key, const std::string& context) {
  auto bytes = common::utils::DecodeStdBase64(key);
  if (!bytes) return Wrap(bytes.error(), context);
  key = LowerHex(*bytes);
  return {};
}

std::string EndpointOf(const udp::endpoint& e) {
  return transport::wireguard::EndpointText(e);
}

// The AmneziaWG interface lines: what is set, in the engine's order; 0 and "" give none.
void AmneziaLines(const AmneziaWGOption& a,
                  const std::function<void(const std::string&, const std::string&)>& line) {
  auto number = [&](const char* key, int64_t v) {
    if (v != 0) line(key, std::to_string(v));
  };
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) line(key, v);
  };
  number("jc", a.JC);
  number("jmin", a.JMin);
  number("jmax", a.JMax);
  number("s1", a.S1);
  number("s2", a.S2);
  number("s3", a.S3);
  number("s4", a.S4);
  text("h1", a.H1);
  text("h2", a.H2);
  text("h3", a.H3);
  text("h4", a.H4);
  text("i1", a.I1);
  text("i2", a.I2);
  text("i3", a.I3);
  text("i4", a.I4);
  text("i5", a.I5);
  text("j1", a.J1);
  text("j2", a.J2);
  text("j3", a.J3);
  number("itime", a.Itime);
  text("header_protection_key", a.HeaderProtectionKey);
  text("content_padding_addition", a.ContentPaddingAddition);
  text("rekey_after_time", a.RekeyAfterTime);
  text("rekey_timeout", a.RekeyTimeout);
  text("reject_after_time", a.RejectAfterTime);
  text("keepalive_timeout", a.KeepaliveTimeout);
  text("max_handshake_attempts", a.MaxHandshakeAttempts);
  if (a.RandomTrailers) line("random_trailers", "1");
  if (a.DisableCookies) line("disable_cookies", "1");
}

}  // namespace

Result<std::pair<boost::asio::ip::address, int>> ParseAddressPrefix(std::string text,
                                                                    const char* full_length,
                                                                    const char* context) {
  if (text.find('/') == std::string::npos) text += full_length;
  const auto slash = text.find('/');
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(text.substr(0, slash), ec);
  int bits = -1;
  try {
    size_t used = 0;
    bits = std::stoi(text.substr(slash + 1), &used);
    if (used != text.size() - slash - 1) bits = -1;
  } catch (const std::exception&) {
    bits = -1;
  }
  if (ec || bits < 0 || bits > (ip.is_v4() ? 32 : 128))
    return Wrap(Errorf("netip.ParsePrefix(%q): invalid prefix", text), context);
  return std::make_pair(ip, bits);
}

Result<std::vector<std::pair<boost::asio::ip::address, int>>> TunnelPrefixes(
    const std::string& ip, const std::string& ipv6) {
  std::vector<std::pair<boost::asio::ip::address, int>> out;
  if (!ip.empty()) {
    auto p = ParseAddressPrefix(ip, "/32", "ip address parse error");
    if (!p) return p.error();
    out.push_back(*p);
  }
  if (!ipv6.empty()) {
    auto p = ParseAddressPrefix(ipv6, "/128", "ipv6 address parse error");
    if (!p) return p.error();
    out.push_back(*p);
  }
  if (out.empty()) return Error::New("missing local address");
  return out;
}

Result<std::vector<std::pair<boost::asio::ip::address, int>>> WireGuardOption::Prefixes() const {
  return TunnelPrefixes(Ip, Ipv6);
}

std::string WireGuardIpcText(const WireGuardOption& o, const std::vector<udp::endpoint>& resolved,
                             const WireGuardServerAddrMap& previous, bool update, bool local_has_v4,
                             bool local_has_v6) {
  std::string text;
  auto line = [&text](const std::string& key, const std::string& value) {
    text += key + "=" + value + "\n";
  };
  if (!update) {
    line("private_key", o.PrivateKey);
    if (o.AmneziaWG) AmneziaLines(*o.AmneziaWG, line);
  }
  auto unchanged = [&](const WireGuardPeerOption& p, const udp::endpoint& now) {
    auto it = previous.find(JoinServerAddr(p.Server, static_cast<uint16_t>(p.Port)));
    return it != previous.end() && it->second == now;
  };
  if (!o.Peers.empty()) {
    for (size_t i = 0; i < o.Peers.size() && i < resolved.size(); ++i) {
      const WireGuardPeerOption& p = o.Peers[i];
      if (update && unchanged(p, resolved[i])) continue;
      line("public_key", p.PublicKey);
      if (update) line("update_only", "true");
      line("endpoint", EndpointOf(resolved[i]));
      if (update) continue;
      if (!p.PreSharedKey.empty()) line("preshared_key", p.PreSharedKey);
      for (const auto& prefix : p.AllowedIPs)
        line("allowed_ip", prefix);
      if (o.PersistentKeepalive != 0)
        line("persistent_keepalive_interval", std::to_string(o.PersistentKeepalive));
    }
    return text;
  }
  if (resolved.empty()) return text;
  if (update && unchanged(o.Peer, resolved[0])) return "";
  line("public_key", o.Peer.PublicKey);
  if (update) line("update_only", "true");
  line("endpoint", EndpointOf(resolved[0]));
  if (update) return text;
  if (!o.Peer.PreSharedKey.empty()) line("preshared_key", o.Peer.PreSharedKey);
  if (local_has_v4) line("allowed_ip", "0.0.0.0/0");
  if (local_has_v6) line("allowed_ip", "::/0");
  if (o.PersistentKeepalive != 0)
    line("persistent_keepalive_interval", std::to_string(o.PersistentKeepalive));
  return text;
}

WireGuard::WireGuard(BaseOption base, WireGuardOption hexed,
                     std::vector<std::pair<boost::asio::ip::address, int>> prefixes)
    : Base(std::move(base), hexed.Basic),
      option_(std::move(hexed)),
      prefixes_(std::move(prefixes)) {}

WireGuard::~WireGuard() {
  if (tunnel_) tunnel_->Close();
}

Task<Result<std::vector<udp::endpoint>>> WireGuard::resolvePeers() {
  std::vector<udp::endpoint> out;
  const bool several = !option_.Peers.empty();
  const std::vector<WireGuardPeerOption> single{option_.Peer};
  const auto& peers = several ? option_.Peers : single;
  for (size_t i = 0; i < peers.size(); ++i) {
    const std::string addr = JoinServerAddr(peers[i].Server, static_cast<uint16_t>(peers[i].Port));
    auto e = co_await resolveUDPAddr("udp", addr, Prefer());
    if (!e) {
      if (several)
        co_return Wrap(e.error(), "resolve endpoint domain for peer " + std::to_string(i));
      co_return Wrap(e.error(), "resolve endpoint domain");
    }
    udp::endpoint ep = *e;
    if (ep.address().is_v6() && ep.address().to_v6().is_v4_mapped())
      ep = udp::endpoint(ep.address().to_v6().to_v4(), ep.port());  // NOLINT: boost's conversion
    out.push_back(ep);
  }
  co_return out;
}

Task<Result<std::string>> WireGuard::genIpcConf(bool update) {
  auto resolved = co_await resolvePeers();
  if (!resolved) co_return resolved.error();
  bool v4 = false, v6 = false;
  for (const auto& [ip, bits] : prefixes_)
    (ip.is_v4() ? v4 : v6) = true;
  std::string text = WireGuardIpcText(option_, *resolved, serverAddrMap_, update, v4, v6);
  const bool several = !option_.Peers.empty();
  for (size_t i = 0; i < resolved->size(); ++i) {
    const WireGuardPeerOption& p = several ? option_.Peers[i] : option_.Peer;
    serverAddrMap_[JoinServerAddr(p.Server, static_cast<uint16_t>(p.Port))] = (*resolved)[i];
    if (p.Reserved.size() == 3 && tunnel_)
      tunnel_->SetReserved((*resolved)[i], {p.Reserved[0], p.Reserved[1], p.Reserved[2]});
  }
  co_return text;
}

Task<Error> WireGuard::init(context::ContextPtr ctx) {
  if (Error err = co_await init0(ctx)) co_return err;
  co_await updateServerAddr();
  co_return Error{};
}

Task<Error> WireGuard::init0(context::ContextPtr ctx) {
  if (initOk_) co_return Error{};
  // Concurrent first uses share one start.
  // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
  const common::singleflight::Group<bool>::Function start = [this, ctx] { return startOnce(ctx); };
  auto r = co_await initFlight_.Do("init", start);
  if (r.Err) co_return r.Err;
  co_return Error{};
}

Task<Result<bool>> WireGuard::startOnce(context::ContextPtr ctx) {
  {
    std::lock_guard lock(state_mutex_);
    if (initOk_) co_return true;
    if (initErr_) co_return initErr_;
    if (closed_) co_return nc::kClosed;
  }
  if (option_.AmneziaWG && option_.AmneziaWG->Version == 3) {
    std::lock_guard lock(state_mutex_);
    initErr_ = Error::New("setup wireguard: amnezia-wg version 3 is not supported");
    co_return initErr_;
  }
  if (!tunnel_) {
    WireGuardTunnelConfig config;
    config.name = Name();
    config.mtu = option_.MTU == 0 ? 1408 : static_cast<uint32_t>(option_.MTU);
    for (const auto& [ip, bits] : prefixes_)
      config.local_addresses.push_back(ip);
    config.dialer = dialer_;
    // AmneziaWG's headers fill all four bytes.
    config.rewrite_reserved = !option_.AmneziaWG;
    if (option_.Peer.Reserved.size() == 3)
      std::copy_n(option_.Peer.Reserved.begin(), 3, config.default_reserved.begin());
    config.timers = timers_;
    config.workers = static_cast<uint32_t>(std::max(option_.Workers, 0));
    config.congestion = option_.IPStack.StackCongestion();
    config.keep_alive = option_.IPStack.StackKeepAlive();
    auto tunnel = WireGuardTunnel::Create(co_await asio::this_coro::executor, std::move(config));
    if (!tunnel) co_return Wrap(tunnel.error(), "create WireGuard stack");
    std::lock_guard lock(tunnel_mutex_);
    tunnel_ = *tunnel;
  }
  auto text = co_await genIpcConf(false);
  if (!text) co_return text.error();  // not remembered: the next use tries again
  if (Error err = co_await tunnel_->IpcSet(*text)) {
    std::lock_guard lock(state_mutex_);
    initErr_ = Wrap(err, "setup wireguard");
    co_return initErr_;
  }
  serverAddrTime_ = Clock::now().time_since_epoch().count();
  // Opening the socket may fail for a passing reason (the dialer proxy is down): not sticky.
  if (Error err = co_await tunnel_->Start(ctx)) co_return err;
  initOk_ = true;
  co_return true;
}

Task<void> WireGuard::updateServerAddr() {
  if (option_.RefreshServerIPInterval == 0) co_return;
  const auto last = Clock::time_point(Clock::duration(serverAddrTime_.load()));
  if (Clock::now() - last <= std::chrono::seconds(option_.RefreshServerIPInterval)) co_return;
  std::unique_lock lock(serverAddrMutex_, std::try_to_lock);
  if (!lock.owns_lock()) co_return;
  auto text = co_await genIpcConf(true);
  if (!text) {
    log::Warnln("[WG](%s)UpdateServerAddr failed to generate wireguard ipc conf: %s", Name(),
                text.error().text());
    co_return;
  }
  if (Error err = co_await tunnel_->IpcSet(*text)) {
    log::Warnln("[WG](%s)UpdateServerAddr failed to update wireguard ipc conf: %s", Name(),
                err.text());
    co_return;
  }
  serverAddrTime_ = Clock::now().time_since_epoch().count();
}

Error WireGuard::SetUpOwnResolver() {
  auto self = std::static_pointer_cast<constant::ProxyAdapter>(shared_from_this());
  return names_.SetUp(option_.RemoteDnsResolve, option_.Dns, self);
}

Task<Result<boost::asio::ip::address>> WireGuard::destinationIP(
    const constant::Metadata& metadata) {
  // A tunnel of one family takes only that family's answers: a name with both kinds of address
  // must not fail for the one the tunnel cannot carry.
  constant::DNSPrefer prefer = Prefer();
  if (prefer != constant::IPv4Only && prefer != constant::IPv6Only) {
    const auto v6 = [](const auto& prefix) { return prefix.first.is_v6(); };
    if (std::none_of(prefixes_.begin(), prefixes_.end(), v6))
      prefer = constant::IPv4Only;
    else if (std::all_of(prefixes_.begin(), prefixes_.end(), v6))
      prefer = constant::IPv6Only;
  }
  co_return co_await names_.Destination(metadata, prefer);
}

Task<Result<constant::ConnPtr>> WireGuard::DialContext(context::ContextPtr ctx,
                                                       constant::MetadataPtr metadata) {
  if (Error err = co_await init(ctx)) co_return err;
  auto ip = co_await destinationIP(*metadata);
  if (!ip) co_return ip.error();
  auto c = co_await tunnel_->DialTcp(ctx, *ip, metadata->DstPort);
  if (!c) co_return c.error();
  if (!*c) co_return Error::New("conn is nil");
  co_return NewConn(*c, *this);
}

Task<Error> WireGuard::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  if ((metadata->DstIP && !names_.Own()) || metadata->Host.empty()) co_return Error{};
  auto ip = co_await destinationIP(*metadata);
  if (!ip) co_return Errorf("can't resolve ip: %w", ip.error());
  metadata->DstIP = *ip;
  co_return Error{};
}

Task<Result<constant::PacketConnPtr>> WireGuard::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  if (Error err = co_await init(ctx)) co_return err;
  if (Error err = co_await ResolveUDP(ctx, metadata)) co_return err;
  auto pc = co_await tunnel_->ListenUdp();
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  co_return NewPacketConn(*pc, *this);
}

Error WireGuard::Close() {
  std::lock_guard lock(state_mutex_);
  closed_ = true;
  // Its servers hold this adapter: letting the resolver go ends that cycle.
  names_.Drop();
  std::lock_guard tunnel_lock(tunnel_mutex_);
  if (tunnel_) tunnel_->Close();
  return {};
}

Result<std::shared_ptr<WireGuard>> NewWireGuard(WireGuardOption option) {
  BaseOption base = NewBaseOption(
      option.Name, JoinServerAddr(option.Peer.Server, static_cast<uint16_t>(option.Peer.Port)),
      constant::AdapterType::WireGuard, option.UDP, option.Basic);
  if (!option.Peer.Reserved.empty() && option.Peer.Reserved.size() != 3)
    return Errorf("invalid reserved value, required 3 bytes, got %d",
                  static_cast<int>(option.Peer.Reserved.size()));
  auto prefixes = option.Prefixes();
  if (!prefixes) return prefixes.error();
  if (Error err = HexKey(option.PrivateKey, "decode private key")) return err;
  if (!option.Peers.empty()) {
    for (size_t i = 0; i < option.Peers.size(); ++i) {
      WireGuardPeerOption& p = option.Peers[i];
      const std::string index = std::to_string(i);
      if (Error err = HexKey(p.PublicKey, "decode public key for peer " + index)) return err;
      if (!p.PreSharedKey.empty())
        if (Error err = HexKey(p.PreSharedKey, "decode pre shared key for peer " + index))
          return err;
      if (p.AllowedIPs.empty()) return Error::New("missing allowed_ips for peer " + index);
      if (!p.Reserved.empty() && p.Reserved.size() != 3)
        return Errorf("invalid reserved value for peer %d, required 3 bytes, got %d",
                      static_cast<int>(i), static_cast<int>(p.Reserved.size()));
    }
  } else {
    if (Error err = HexKey(option.Peer.PublicKey, "decode peer public key")) return err;
    if (!option.Peer.PreSharedKey.empty())
      if (Error err = HexKey(option.Peer.PreSharedKey, "decode pre shared key")) return err;
  }
  if (option.AmneziaWG && !option.AmneziaWG->HeaderProtectionKey.empty())
    if (Error err = HexKey(option.AmneziaWG->HeaderProtectionKey, "decode header protection key"))
      return err;
  option.IPStack.normalize();
  if (Error err = option.IPStack.validate()) return err;
  const int mtu = option.MTU == 0 ? 1408 : option.MTU;
  if (mtu < 68 || mtu > 65535)
    return Wrap(Errorf("invalid MTU: %d", mtu), "create WireGuard stack");
  const bool has_ipv6 = std::any_of(prefixes->begin(), prefixes->end(),
                                    [](const auto& prefix) { return prefix.first.is_v6(); });
  if (Error err = option.IPStack.CheckMtu(mtu, has_ipv6))
    return Wrap(err, "create WireGuard stack");
  auto adapter = std::make_shared<WireGuard>(std::move(base), std::move(option), *prefixes);
  if (Error err = adapter->SetUpOwnResolver()) return err;
  return adapter;
}

}  // namespace tarsel::adapter::outbound
