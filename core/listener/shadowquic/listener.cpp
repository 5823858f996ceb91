#include "listener/shadowquic/listener.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>

#include "adapter/inbound/builders.h"
#include "common/utils/bandwidth.h"
#include "listener/handler/handler.h"
#include "listener/inner/inner.h"
#include "listener/sockets/mux_option_handler.h"
#include "listener/sockets/tcp_servers.h"
#include "log/log.h"
#include "transport/jls/server.h"
#include "transport/shadowquic/jls_quic.h"
#include "transport/shadowquic/quic_version.h"
#include "transport/shadowquic/upstream_forward.h"

namespace tarsel::listener::shadowquic {

namespace conn = common::net::conn;
namespace asio = boost::asio;
namespace sq = transport::shadowquic;
using Additions = std::vector<adapter::inbound::Addition>;

namespace {

constexpr uint64_t kDefaultStreamWindow = 15728640;
constexpr uint64_t kDefaultConnectionWindow = 67108864;

conn::Task<Error> HandleShadowQuicTcp(std::shared_ptr<const handler::ListenerHandler> handler,
                                      conn::ConnPtr c, sq::Addr target, std::string user) {
  Additions extra;
  if (!user.empty()) extra.push_back(adapter::inbound::WithInUser(std::move(user)));
  handler->HandleSocket(target.view(), std::move(c), extra);
  co_return Error{};
}

conn::Task<Error> HandleShadowQuicUdp(std::shared_ptr<constant::Tunnel> tunnel, Additions extra,
                                      sq::Addr target, constant::UDPPacketPtr packet,
                                      std::string user) {
  if (!user.empty()) extra.push_back(adapter::inbound::WithInUser(std::move(user)));
  auto [p, metadata] =
      adapter::inbound::NewPacket(target.view(), std::move(packet), constant::SHADOWQUIC, extra);
  tunnel->HandleUDPPacket(p, metadata);
  co_return Error{};
}

}  // namespace

std::string DefaultJlsServerName(const std::string& upstream_addr) {
  std::string host = upstream_addr;
  if (!host.empty() && host.front() == '[') return "";
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    if (host.find(':') == colon) host = host.substr(0, colon);
  }
  if (host.find(':') != std::string::npos) return "";
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return ec ? host : "";
}

Result<std::shared_ptr<Listener>> Listener::New(sockets::ListenerStart start,
                                                ShadowQuicServer config) {
  // Before anything else: without an upstream a prober would learn what this is.
  if (boost::algorithm::trim_copy(config.JLSUpstream.Addr).empty())
    return Error::New("shadowquic: jls-upstream.addr is required");
  auto made = sockets::NewMuxOptionHandler(start, constant::SHADOWQUIC, "DEFAULT-SHADOWQUIC",
                                           config.MuxOption);
  if (!made) return made.error();
  std::shared_ptr<const handler::ListenerHandler> handler = *made;

  Result<component::tls::server::Credential> credential = transport::jls::NewRandomCredential();
  if (!credential) return credential.error();
  std::vector<transport::jls::User> users;
  for (const ShadowQuicUser& u : config.Users)
    users.push_back({u.Username, u.Password});
  const std::string server_name = config.JLSUpstream.SNI.empty()
                                      ? DefaultJlsServerName(config.JLSUpstream.Addr)
                                      : config.JLSUpstream.SNI;
  transport::quic::Connection::ServerTls tls{
      *credential, config.ALPN.empty() ? std::vector<std::string>{"h3"} : config.ALPN, nullptr,
      sq::NewJlsHelloCheck(std::move(users), server_name)};

  if (config.MaxIdleTime == 0) config.MaxIdleTime = 30000;
  if (config.MaxDatagramFrameSize == 0) config.MaxDatagramFrameSize = 1400;
  if (config.CWND == 0) config.CWND = 32;
  std::vector<uint32_t> versions = sq::DefaultQUICVersions();
  if (!config.QUICVersions.empty()) {
    auto parsed = sq::ParseQUICVersions(config.QUICVersions);
    if (!parsed) return parsed.error();
    versions = *parsed;
  }

  transport::quic::ConnectionConfig quic;
  quic.version = versions.front();
  quic.idle_timeout = std::chrono::milliseconds(config.MaxIdleTime);
  quic.max_streams_bidi = 4294967295u;
  quic.max_streams_uni = 4294967295u;
  quic.stream_window = config.ReceiveWindowConn ? config.ReceiveWindowConn : kDefaultStreamWindow;
  quic.connection_window = config.ReceiveWindow ? config.ReceiveWindow : kDefaultConnectionWindow;
  quic.max_datagram_frame_size = uint64_t(config.MaxDatagramFrameSize);
  quic.early_data = config.ZeroRTT;

  sq::ServerOption option;
  option.HandleTcpFn = [handler](conn::ConnPtr c, sq::Addr target, std::string user) {
    return HandleShadowQuicTcp(handler, std::move(c), std::move(target), std::move(user));
  };
  option.HandleUdpFn = [tunnel = start.tunnel, additions = start.additions](
                           sq::Addr target, constant::UDPPacketPtr packet, std::string user) {
    return HandleShadowQuicUdp(tunnel, additions, std::move(target), std::move(packet),
                               std::move(user));
  };
  option.CongestionController = config.CongestionController;
  option.Brutal = {common::utils::StringToBps(config.Up), common::utils::StringToBps(config.Down),
                   config.IgnoreClientBandwidth, config.CWND, config.BBRProfile};

  std::shared_ptr<Listener> l(new Listener());
  std::vector<std::string> addresses;
  for (std::string address : sockets::SplitListen(config.Listen)) {
    boost::algorithm::trim(address);
    if (!address.empty()) addresses.push_back(std::move(address));
  }
  auto make = [&](conn::PacketConnPtr socket) {
    // Clients that prove no user meet the upstream, through the tunnel; one relay per socket,
    // on its strand.
    transport::quic::Connection::ServerTls socket_tls = tls;
    socket_tls.refused_clients = sq::UpstreamForward::New(
        {config.JLSUpstream.Addr, config.JLSUpstream.RateLimit,
         [tunnel = start.tunnel, proxy = config.JLSUpstream.Proxy](std::string network,
                                                                   std::string address)
             -> conn::Task<Result<std::pair<conn::PacketConnPtr, conn::Addr>>> {
           if (!tunnel) co_return Error::New("shadowquic: no tunnel for the upstream");
           auto pc = co_await listener::inner::HandleUdp(tunnel, std::move(network),
                                                         std::move(address), proxy);
           co_return pc;
         },
         std::chrono::seconds(30)});
    auto quic_listener = transport::quic::Server::Listen(socket, quic, socket_tls);
    return sq::Server::New(option, quic_listener);
  };
  auto on_serve_error = [](Error err) { log::Warnln("ShadowQuic server closed: %s", err); };
  if (Error err = l->servers_.ListenEach(start.ex, start.lc, addresses, make, on_serve_error))
    return err;
  return l;
}

Listener::~Listener() {
  Close();
}

std::vector<conn::Addr> Listener::AddrList() const {
  return servers_.AddrList();
}

Error Listener::Close() {
  return servers_.Close();
}

}  // namespace tarsel::listener::shadowquic
