#include "adapter/outbound/openvpn.h"

#include <boost/asio/this_coro.hpp>
#include <sstream>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/resolve.h"
#include "adapter/outbound/tunnel_resolver.h"
#include "adapter/outbound/tunnel_stack.h"
#include "common/net/conn/errors.h"
#include "dns/config/nameserver.h"
#include "dns/resolver.h"
#include "log/log.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace ovpn = transport::openvpn;
using common::structure::Field;
using context::cancel::Context;

// The most whole seconds whose nanoseconds fit a signed 64-bit count.
constexpr int64_t kMaxTranWindowSeconds = 9223372036;

const common::structure::FieldTable& OpenVPNOption::StructureFields() {
  using O = OpenVPNOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("Proto", &O::Proto, R"(proxy:"proto,omitempty")"),
          Field("Dev", &O::Dev, R"(proxy:"dev,omitempty")"),
          Field("Cipher", &O::Cipher, R"(proxy:"cipher,omitempty")"),
          Field("DataCiphers", &O::DataCiphers, R"(proxy:"data-ciphers,omitempty")"),
          Field("DataCiphersFallback", &O::DataCiphersFallback,
                R"(proxy:"data-ciphers-fallback,omitempty")"),
          Field("Auth", &O::Auth, R"(proxy:"auth,omitempty")"),
          Field("CompLZO", &O::CompLZO, R"(proxy:"comp-lzo,omitempty")"),
          Field("CA", &O::CA, R"(proxy:"ca")"),
          Field("Cert", &O::Cert, R"(proxy:"cert,omitempty")"),
          Field("Key", &O::Key, R"(proxy:"key,omitempty")"),
          Field("TLSAuth", &O::TLSAuth, R"(proxy:"tls-auth,omitempty")"),
          Field("KeyDirection", &O::KeyDirection, R"(proxy:"key-direction,omitempty")"),
          Field("TLSCrypt", &O::TLSCrypt, R"(proxy:"tls-crypt,omitempty")"),
          Field("TLSCryptV2", &O::TLSCryptV2, R"(proxy:"tls-crypt-v2,omitempty")"),
          Field("Username", &O::Username, R"(proxy:"username,omitempty")"),
          Field("Password", &O::Password, R"(proxy:"password,omitempty")"),
          Field("PeerInfo", &O::PeerInfo, R"(proxy:"peer-info,omitempty")"),
          Field("Ping", &O::Ping, R"(proxy:"ping,omitempty")"),
          Field("PingRestart", &O::PingRestart, R"(proxy:"ping-restart,omitempty")"),
          Field("TranWindow", &O::TranWindow, R"(proxy:"tran-window,omitempty")"),
          Field("HandshakeTimeout", &O::HandshakeTimeout, R"(proxy:"handshake-timeout,omitempty")"),
          Field("MTU", &O::MTU, R"(proxy:"mtu,omitempty")"),
          Field("UDP", &O::UDP, R"(proxy:"udp,omitempty")"),
          Field("IPStack", &O::IPStack, R"(proxy:"ip-stack,omitempty")"),
          Field("RemoteDnsResolve", &O::RemoteDnsResolve,
                R"(proxy:"remote-dns-resolve,omitempty")"),
          Field("Dns", &O::Dns, R"(proxy:"dns,omitempty")"),
      },
  });
  return t;
}

namespace {

template <class T>
std::string Joined(const std::vector<T>& items) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out << " ";
    if constexpr (std::is_same_v<T, ovpn::IPPrefix>)
      out << items[i].String();
    else
      out << items[i].to_string();
  }
  out << "]";
  return out.str();
}

}  // namespace

Result<std::shared_ptr<OpenVPN>> NewOpenVPN(OpenVPNOption option) {
  if (option.HandshakeTimeout < 0)
    return Error::New("openvpn handshake timeout must be non-negative");
  ovpn::ClientConfig config;
  if (option.TranWindow) {
    if (*option.TranWindow < 0) return Error::New("openvpn tran-window must be non-negative");
    if (*option.TranWindow > kMaxTranWindowSeconds)
      return Error::New("openvpn tran-window is too large");
    config.TransitionWindow = std::chrono::seconds(*option.TranWindow);
    config.TransitionWindowSet = true;
  }
  option.IPStack.normalize();
  if (Error err = option.IPStack.validate()) return err;
  config.RemoteHost = option.Server;
  config.RemotePort = static_cast<uint16_t>(option.Port);
  if (option.Port < 0 || option.Port > 65535) config.RemotePort = 0;
  config.Proto = option.Proto;
  config.Dev = option.Dev;
  config.Cipher = option.Cipher;
  config.DataCiphers = option.DataCiphers;
  config.FallbackCipher = option.DataCiphersFallback;
  config.Auth = option.Auth;
  config.CompLZO = option.CompLZO;
  config.CA = option.CA;
  config.Cert = option.Cert;
  config.Key = option.Key;
  config.TLSAuth = option.TLSAuth;
  config.KeyDirection = option.KeyDirection;
  config.TLSCrypt = option.TLSCrypt;
  config.TLSCryptV2 = option.TLSCryptV2;
  config.Username = option.Username;
  config.Password = option.Password;
  config.PeerInfo = option.PeerInfo;
  config.PingInterval = std::chrono::seconds(option.Ping);
  config.PingRestart = std::chrono::seconds(option.PingRestart);
  if (Error err = config.Prepare()) return err;
  BaseOption base = NewBaseOption(option.Name, config.RemoteAddress(),
                                  constant::AdapterType::OpenVPN, true, option.Basic);
  if (option.RemoteDnsResolve && !option.Dns.empty()) {
    if (!dns::ParseNameServer) return Error::New("no name server parser installed");
    auto servers = dns::ParseNameServer(option.Dns);
    if (!servers) return servers.error();
  }
  return std::make_shared<OpenVPN>(std::move(base), std::move(option), std::move(config));
}

OpenVPN::OpenVPN(BaseOption base, OpenVPNOption option, ovpn::ClientConfig config)
    : Base(std::move(base)), option_(std::move(option)), config_(std::move(config)) {
  dialer_ = option_.Basic.NewDialer(DialOptions());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  run_ctx_ = ctx;
  run_cancel_ = cancel;
}

OpenVPN::~OpenVPN() {
  run_cancel_();
  tunnel_.Close();
}

Task<Result<std::shared_ptr<OpenVPNTunnel>>> OpenVPN::run(context::ContextPtr ctx) {
  const auto bring_up = [this, ctx] { return startLocked(ctx); };
  co_return co_await tunnel_.Get(run_ctx_, bring_up);
}

Task<Result<std::shared_ptr<ovpn::PacketIO>>> OpenVPN::openPacketIO(context::ContextPtr ctx) {
  if (config_.Proto == "tcp") {
    auto stream = co_await dialer_->DialContext(ctx, "tcp", Addr());
    if (!stream) co_return Errorf("connect OpenVPN server: %w", stream.error());
    co_return ovpn::NewTCPPacketIO(*stream);
  }
  auto server = co_await resolveUDPAddr("udp", Addr(), Prefer());
  if (!server) co_return Errorf("connect OpenVPN server: %w", server.error());
  const nc::Addr to = nc::Addr::Udp(server->address(), server->port());
  auto socket = co_await dialer_->ListenPacket(ctx, "udp", "", to);
  if (!socket) co_return Errorf("connect OpenVPN server: %w", socket.error());
  co_return ovpn::NewDatagramPacketIO(*socket, to);
}

Task<Result<std::shared_ptr<OpenVPNTunnel>>> OpenVPN::startLocked(context::ContextPtr caller) {
  if (auto t = tunnel_.Running()) co_return t;
  if (Error err = run_ctx_->Err()) co_return err;
  // Close ends a bring-up in progress; "handshake-timeout" bounds it.
  const tunnel_stack::CloseLinkedContext link(caller, run_ctx_);
  const context::ContextPtr& linked = link.Ctx();
  context::ContextPtr ctx = linked;
  context::cancel::CancelFunc cancel_timeout = [] {};
  if (option_.HandshakeTimeout > 0) {
    auto [timed, cancel] =
        Context::WithDeadline(linked, co_await asio::this_coro::executor,
                              nc::Clock::now() + std::chrono::seconds(option_.HandshakeTimeout));
    ctx = timed;
    cancel_timeout = cancel;
  }
  auto io = co_await openPacketIO(ctx);
  if (!io) {
    cancel_timeout();
    co_return io.error();
  }
  auto client = ovpn::Client::New(&config_, *io);
  if (!client) {
    (*io)->Close();
    cancel_timeout();
    co_return client.error();
  }
  auto reply = co_await (*client)->Handshake(ctx);
  cancel_timeout();
  if (!reply) {
    (*client)->Close();
    co_return Errorf("make OpenVPN handshake: %w", reply.error());
  }
  log::Debugln(
      "[OpenVPN](%s) handshake complete: prefixes=%v routes=%v peer-id=%d dns=%v redirect=%t "
      "block-ipv6=%t",
      Name(), Joined(reply->Prefixes), Joined(reply->Routes), reply->PeerID, Joined(reply->DNS),
      reply->Redirect, reply->BlockIPv6);
  OpenVPNTunnelConfig tc;
  tc.name = Name();
  tc.mtu = option_.MTU == 0 ? 1500 : static_cast<uint32_t>(option_.MTU);
  for (const auto& prefix : reply->Prefixes)
    tc.local_addresses.push_back(prefix.addr);
  tc.congestion = option_.IPStack.StackCongestion();
  tc.keep_alive = option_.IPStack.StackKeepAlive();
  tc.ping = std::chrono::seconds(option_.Ping);
  tc.ping_restart = std::chrono::seconds(option_.PingRestart);
  auto tunnel = OpenVPNTunnel::Create(*client, std::move(tc));
  if (!tunnel) {
    (*client)->Close();
    co_return Errorf("create OpenVPN stack device: %w", tunnel.error());
  }
  std::shared_ptr<OpenVPNTunnel> t = *tunnel;
  if (Error err = tunnel_.Install(t, run_ctx_)) co_return err;
  auto self = std::static_pointer_cast<constant::ProxyAdapter>(shared_from_this());
  // "dns" was checked when the entry was made.
  (void)names_.SetUp(option_.RemoteDnsResolve, option_.Dns, self);
  ++bring_ups_;
  tunnel_.Start(t);
  co_return t;
}

Task<Result<constant::ConnPtr>> OpenVPN::DialContext(context::ContextPtr ctx,
                                                     constant::MetadataPtr metadata) {
  auto tunnel = co_await run(ctx);
  if (!tunnel) co_return tunnel.error();
  auto ip = co_await names_.Destination(*metadata, Prefer());
  if (!ip) co_return ip.error();
  auto c = co_await (*tunnel)->DialTcp(ctx, *ip, metadata->DstPort);
  if (!c) co_return c.error();
  if (!*c) co_return Error::New("conn is nil");
  co_return NewConn(*c, *this);
}

Task<Error> OpenVPN::ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto tunnel = co_await run(ctx);
  if (!tunnel) co_return tunnel.error();
  co_return co_await names_.ResolveUdp(*metadata, Prefer());
}

Task<Result<constant::PacketConnPtr>> OpenVPN::ListenPacketContext(context::ContextPtr ctx,
                                                                   constant::MetadataPtr metadata) {
  auto tunnel = co_await run(ctx);
  if (!tunnel) co_return tunnel.error();
  if (Error err = co_await names_.ResolveUdp(*metadata, Prefer())) co_return err;
  auto pc = co_await (*tunnel)->ListenUdp();
  if (!pc) co_return pc.error();
  if (!*pc) co_return Error::New("packetConn is nil");
  co_return NewPacketConn(*pc, *this);
}

Error OpenVPN::Close() {
  run_cancel_();
  // Its servers hold this adapter: letting the resolver go ends that cycle.
  names_.Drop();
  tunnel_.Close();
  return {};
}

}  // namespace tarsel::adapter::outbound
