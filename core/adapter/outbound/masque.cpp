#include "adapter/outbound/masque.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "adapter/outbound/tunnel_resolver.h"
#include "adapter/outbound/tunnel_stack.h"
#include "adapter/outbound/wireguard.h"
#include "common/net/conn/addr.h"
#include "component/tls/client.h"
#include "dns/config/nameserver.h"
#include "log/log.h"
#include "transport/masque/client_tls.h"
#include "transport/masque/tunnel_h2.h"
#include "transport/masque/tunnel_h3.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/dial_quic.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;
namespace masque = transport::masque;
using common::structure::Field;
using context::cancel::Context;

namespace {

// A bring-up the caller set no limit for still ends: a server that never answers must not hold
// every later dial behind it.
constexpr auto kUnboundedBringUp = std::chrono::seconds(30);

}  // namespace

const common::structure::FieldTable& MasqueOption::StructureFields() {
  using O = MasqueOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("PrivateKey", &O::PrivateKey, R"(proxy:"private-key")"),
          Field("PublicKey", &O::PublicKey, R"(proxy:"public-key")"),
          Field("Ip", &O::Ip, R"(proxy:"ip,omitempty")"),
          Field("Ipv6", &O::Ipv6, R"(proxy:"ipv6,omitempty")"),
          Field("URI", &O::URI, R"(proxy:"uri,omitempty")"),
          Field("SNI", &O::SNI, R"(proxy:"sni,omitempty")"),
          Field("MTU", &O::MTU, R"(proxy:"mtu,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("HandshakeTimeout", &O::HandshakeTimeout, R"(proxy:"handshake-timeout,omitempty")"),
          Field("SkipCertVerify", &O::SkipCertVerify, R"(proxy:"skip-cert-verify,omitempty")"),
          Field("NameCertVerify", &O::NameCertVerify, R"(proxy:"name-cert-verify,omitempty")"),
          Field("Network", &O::Network, R"(proxy:"network,omitempty")"),
          Field("CongestionController", &O::CongestionController,
                R"(proxy:"congestion-controller,omitempty")"),
          Field("CWND", &O::CWND, R"(proxy:"cwnd,omitempty")"),
          Field("BBRProfile", &O::BBRProfile, R"(proxy:"bbr-profile,omitempty")"),
          Field("IPStack", &O::IPStack, R"(proxy:"ip-stack,omitempty")"),
          Field("RemoteDnsResolve", &O::RemoteDnsResolve,
                R"(proxy:"remote-dns-resolve,omitempty")"),
          Field("Dns", &O::Dns, R"(proxy:"dns,omitempty")"),
      },
  });
  return t;
}

Result<std::vector<std::pair<boost::asio::ip::address, int>>> MasqueOption::Prefixes() const {
  return TunnelPrefixes(Ip, Ipv6);
}

std::string MasqueServerName(const MasqueOption& option) {
  return option.SNI.empty() ? option.Server : option.SNI;
}

std::string MasqueTunnelURI(const MasqueOption& option, const std::string& server_name) {
  return option.URI.empty() ? "https://" + server_name : option.URI;
}

Result<std::shared_ptr<Masque>> NewMasque(MasqueOption option) {
  if (option.HandshakeTimeout < 0)
    return Error::New("masque handshake timeout must be non-negative");
  option.IPStack.normalize();
  if (Error err = option.IPStack.validate()) return err;
  auto private_key = masque::DecodePrivateKey(option.PrivateKey);
  if (!private_key) return private_key.error();
  auto public_key = masque::DecodeServerPublicKey(option.PublicKey);
  if (!public_key) return public_key.error();
  const std::string server_name = MasqueServerName(option);
  auto tls =
      masque::PrepareTlsConfig(*private_key, *public_key, server_name, option.SkipCertVerify);
  if (!tls) return Errorf("failed to prepare TLS config: %v\n", tls.error());
  if (option.Network == "h2") (*tls)->NextProtos = {"h2"};
  if (option.Network == kL4ProxyNetwork) {
    if (option.UDP) {
      log::Warnln("[Masque](%s) L4 proxy mode is not supported for UDP", option.Name);
      option.UDP = false;
    }
    BaseOption base = NewBaseOption(
        option.Name, nc::JoinHostPort(option.Server, static_cast<uint16_t>(option.Port)),
        constant::AdapterType::Masque, false, option.Basic);
    return std::make_shared<Masque>(std::move(base), std::move(option), *tls,
                                    std::vector<std::pair<boost::asio::ip::address, int>>{});
  }
  auto prefixes = option.Prefixes();
  if (!prefixes) return prefixes.error();
  const uint32_t mtu = option.MTU == 0 ? 1280 : static_cast<uint32_t>(option.MTU);
  bool has_ipv6 = false;
  for (const auto& [ip, bits] : *prefixes)
    has_ipv6 = has_ipv6 || tunnel_stack::Unmapped(ip).is_v6();
  if (option.MTU < 0) return Errorf("create device: %w", Error::New("invalid MTU"));
  if (Error err = option.IPStack.CheckMtu(static_cast<int>(mtu), has_ipv6))
    return Errorf("create device: %w", err);
  if (option.RemoteDnsResolve && !option.Dns.empty()) {
    if (!dns::ParseNameServer) return Error::New("no name server parser installed");
    auto servers = dns::ParseNameServer(option.Dns);
    if (!servers) return servers.error();
  }
  // Accepted for the entry's sake; nothing here would read them.
  if (!option.NameCertVerify.empty())
    log::Warnln("[Masque](%s) name-cert-verify is not used: the server is known by its public key",
                option.Name);
  if (option.SkipCertVerify)
    log::Warnln("[Masque](%s) skip-cert-verify: the server's public key is not checked",
                option.Name);
  BaseOption base = NewBaseOption(
      option.Name, nc::JoinHostPort(option.Server, static_cast<uint16_t>(option.Port)),
      constant::AdapterType::Masque, option.UDP, option.Basic);
  return std::make_shared<Masque>(std::move(base), std::move(option), *tls, std::move(*prefixes));
}

Masque::Masque(BaseOption base, MasqueOption option, component::ca::TLSConfigPtr tls,
               std::vector<std::pair<boost::asio::ip::address, int>> prefixes)
    : Base(std::move(base)),
      option_(std::move(option)),
      tls_(std::move(tls)),
      prefixes_(std::move(prefixes)) {
  dialer_ = option_.Basic.NewDialer(DialOptions());
  uri_ = MasqueTunnelURI(option_, MasqueServerName(option_));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  run_ctx_ = ctx;
  run_cancel_ = cancel;
  if (option_.Network == kL4ProxyNetwork)
    l4_ = std::make_shared<masque::L4Client>(
        [this](context::ContextPtr c) { return dialQuic(std::move(c)); }, run_ctx_);
}

Task<Result<std::shared_ptr<transport::quic::QuicConn>>> Masque::dialQuic(context::ContextPtr ctx) {
  auto dialing = transport::quic::DialQuic(
      ctx, Addr(), DialOptions(), dialer_, tls_, masque::TunnelQuicConfig(),
      transport::quic::DialQuicOption{.early = false, .connection_id_length = 20});
  auto dialed = co_await std::move(dialing);
  if (!dialed) co_return dialed.error();
  transport::quic::SetCongestionController(dialed->quic->Quic(), option_.CongestionController,
                                           option_.CWND, option_.BBRProfile);
  co_return dialed->quic;
}

Masque::~Masque() {
  run_cancel_();
  if (l4_) l4_->Close();
  tunnel_.Close();
}

Task<Result<std::shared_ptr<MasqueTunnel>>> Masque::run(context::ContextPtr ctx) {
  const auto bring_up = [this, ctx] { return startLocked(ctx); };
  co_return co_await tunnel_.Get(run_ctx_, bring_up);
}

Task<Result<std::shared_ptr<MasqueTunnel>>> Masque::connect(context::ContextPtr ctx,
                                                            nc::Deadline deadline) {
  MasqueTunnelConfig tc;
  tc.name = Name();
  tc.mtu = option_.MTU == 0 ? 1280 : static_cast<uint32_t>(option_.MTU);
  for (const auto& [ip, bits] : prefixes_)
    tc.local_addresses.push_back(tunnel_stack::Unmapped(ip));
  tc.congestion = option_.IPStack.StackCongestion();
  tc.keep_alive = option_.IPStack.StackKeepAlive();
  std::shared_ptr<masque::IpConn> ip;
  nc::Executor ip_ex;
  if (OverHttp2()) {
    auto stream = co_await dialer_->DialContext(ctx, "tcp", Addr());
    if (!stream) co_return stream.error();
    auto tls = component::tls::Client(*stream, tls_);
    if (!tls) {
      (*stream)->Close();
      co_return tls.error();
    }
    if (Error err = co_await (*tls)->HandshakeContext(ctx)) {
      (*stream)->Close();
      co_return masque::AccessDenied(err) ? masque::ErrLoginFailed : err;
    }
    ip_ex = (*tls)->get_executor();
    auto opened = co_await masque::ConnectTunnelH2(*tls, uri_, deadline);
    if (!opened) co_return opened.error();
    ip = *opened;
  } else {
    auto dialed = co_await dialQuic(ctx);
    if (!dialed) co_return dialed.error();
    ip_ex = (*dialed)->get_executor();
    // Closing the tunnel's QUIC connection closes its socket too.
    auto opened = co_await masque::ConnectTunnel(*dialed, uri_, deadline);
    if (!opened) co_return opened.error();
    ip = *opened;
  }
  auto tunnel = MasqueTunnel::Create(ip, ip_ex, std::move(tc));
  if (!tunnel) {
    co_await ip->Close();
    co_return Errorf("create device: %w", tunnel.error());
  }
  co_return *tunnel;
}

Task<Result<std::shared_ptr<MasqueTunnel>>> Masque::startLocked(context::ContextPtr caller) {
  if (auto t = tunnel_.Running()) co_return t;
  if (Error err = run_ctx_->Err()) co_return err;
  // Close ends a bring-up in progress; "handshake-timeout" bounds it.
  const tunnel_stack::CloseLinkedContext link(caller, run_ctx_);
  const context::ContextPtr& linked = link.Ctx();
  nc::Deadline deadline = nc::Clock::now() + kUnboundedBringUp;
  if (option_.HandshakeTimeout > 0)
    deadline = nc::Clock::now() + std::chrono::seconds(option_.HandshakeTimeout);
  if (caller->Deadline() != nc::kNoDeadline && caller->Deadline() < deadline)
    deadline = caller->Deadline();
  auto [timed, cancel_timeout] =
      Context::WithDeadline(linked, co_await boost::asio::this_coro::executor, deadline);
  auto tunnel = co_await connect(timed, deadline);
  cancel_timeout();
  if (!tunnel) co_return tunnel.error();
  std::shared_ptr<MasqueTunnel> t = *tunnel;
  if (Error err = tunnel_.Install(t, run_ctx_)) co_return err;
  setUpOwnResolver();
  ++bring_ups_;
  tunnel_.Start(t);
  co_return t;
}

void Masque::setUpOwnResolver() {
  auto self = std::static_pointer_cast<constant::ProxyAdapter>(shared_from_this());
  // "dns" was checked when the entry was made.
  (void)names_.SetUp(option_.RemoteDnsResolve, option_.Dns, self);
}

Task<Result<constant::ConnPtr>> Masque::dialContextL4(context::ContextPtr ctx,
                                                      constant::MetadataPtr metadata) {
  // "remote-dns-resolve" asks the entry's name servers through this adapter (here over TCP
  // only: the mode carries no UDP).
  setUpOwnResolver();
  auto ip = co_await names_.Destination(*metadata, Prefer());
  if (!ip) co_return ip.error();
  // The proxy is asked for a literal address: names are resolved here.
  auto c = co_await l4_->DialContext(
      ctx, nc::JoinHostPort(tunnel_stack::Unmapped(*ip).to_string(), metadata->DstPort));
  if (!c) co_return c.error();
  if (!*c) co_return Error::New("conn is nil");
  co_return NewConn(*c, *this);
}

Task<Result<constant::ConnPtr>> Masque::DialContext(context::ContextPtr ctx,
                                                    constant::MetadataPtr metadata) {
  if (l4_) co_return co_await dialContextL4(ctx, metadata);
  auto tunnel = co_await run(ctx);
  if (!tunnel) co_return tunnel.error();
  auto ip = co_await names_.Destination(*metadata, Prefer());
  if (!ip) co_return ip.error();
  auto c = co_await (*tunnel)->DialTcp(*ip, metadata->DstPort);
  if (!c) co_return c.error();
  if (!*c) co_return Error::New("conn is nil");
  co_return NewConn(*c, *this);
}

Task<Error> Masque::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  co_return co_await names_.ResolveUdp(*metadata, Prefer());
}

Task<Result<constant::PacketConnPtr>> Masque::ListenPacketContext(context::ContextPtr ctx,
                                                                  constant::MetadataPtr metadata) {
  if (l4_) co_return Error::New("masque: L4 proxy mode is not supported for UDP");
  auto tunnel = co_await run(ctx);
  if (!tunnel) co_return tunnel.error();
  if (Error err = co_await names_.ResolveUdp(*metadata, Prefer())) co_return err;
  auto pc = co_await (*tunnel)->ListenUdp();
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  co_return NewPacketConn(*pc, *this);
}

Error Masque::Close() {
  run_cancel_();
  if (l4_) l4_->Close();
  // Its servers hold this adapter: letting the resolver go ends that cycle.
  names_.Drop();
  tunnel_.Close();
  return {};
}

}  // namespace tarsel::adapter::outbound
