#include "listener/tuic/listener.h"

#include "adapter/inbound/builders.h"
#include "common/utils/uuid.h"
#include "listener/credential/quic_credential.h"
#include "listener/handler/handler.h"
#include "listener/sockets/tcp_servers.h"
#include "log/log.h"

namespace tarsel::listener::tuic {

namespace conn = common::net::conn;
namespace asio = boost::asio;
namespace v5 = transport::tuic::v5;
using Additions = std::vector<adapter::inbound::Addition>;

namespace {

// A proxied stream: the shared handler relays it in a task of its own.
conn::Task<Error> HandleTuicTcp(std::shared_ptr<const handler::ListenerHandler> handler,
                                Additions extra, conn::ConnPtr c, transport::socks5::Addr target,
                                std::string user) {
  if (!user.empty()) extra.push_back(adapter::inbound::WithInUser(std::move(user)));
  handler->HandleSocket(target.view(), std::move(c), extra);
  co_return Error{};
}

conn::Task<Error> HandleTuicUdp(std::shared_ptr<constant::Tunnel> tunnel, Additions extra,
                                transport::socks5::Addr target, constant::UDPPacketPtr packet,
                                std::string user) {
  if (!user.empty()) extra.push_back(adapter::inbound::WithInUser(std::move(user)));
  auto [p, metadata] =
      adapter::inbound::NewPacket(target.view(), std::move(packet), constant::TUIC, extra);
  tunnel->HandleUDPPacket(p, metadata);
  co_return Error{};
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::New(sockets::ListenerStart start, TuicServer config) {
  if (start.additions.empty()) {
    start.additions = {adapter::inbound::WithInName("DEFAULT-TUIC"),
                       adapter::inbound::WithSpecialRules("")};
  }
  auto handler = std::make_shared<const handler::ListenerHandler>(
      start.tunnel, constant::TUIC, start.additions, handler::MuxOptions{});
  Result<component::tls::server::Credential> credential = listener::credential::LoadQuicCredential(
      config.Certificate, config.PrivateKey,
      {"tuic: no certificate", "tuic: unreadable certificate"});
  if (!credential) return credential.error();

  if (config.MaxIdleTime == 0) config.MaxIdleTime = 15000;
  if (config.AuthenticationTimeout == 0) config.AuthenticationTimeout = 1000;
  if (config.CWND == 0) config.CWND = 32;
  if (config.MaxUdpRelayPacketSize == 0) config.MaxUdpRelayPacketSize = 1500;
  const int overhead = static_cast<int>(v5::kPacketOverheadBytes);
  const int frame = std::min(overhead + config.MaxUdpRelayPacketSize, 1400);

  transport::quic::ConnectionConfig quic;
  quic.idle_timeout = std::chrono::milliseconds(config.MaxIdleTime);
  quic.max_streams_bidi = 4294967295u;
  quic.max_streams_uni = 4294967295u;
  quic.stream_window = 15728640;
  quic.connection_window = 67108864;
  quic.max_datagram_frame_size = uint64_t(frame);

  auto v5_option = std::make_shared<v5::ServerOption>();
  for (const auto& [uuid_text, password] : config.Users) {
    v5::Uuid uuid{};
    if (auto parsed = common::utils::ParseUUID(uuid_text))
      std::copy(parsed->begin(), parsed->end(), uuid.begin());
    v5_option->Users[uuid] = password;
  }
  v5_option->MaxUdpRelayPacketSize =
      std::min<size_t>(size_t(frame - overhead), v5::kMaxFragmentPayload);
  v5_option->HandleTcpFn = [handler, additions = start.additions](
                               conn::ConnPtr c, transport::socks5::Addr target, std::string user) {
    return HandleTuicTcp(handler, additions, std::move(c), std::move(target), std::move(user));
  };
  v5_option->HandleUdpFn = [tunnel = start.tunnel, additions = start.additions](
                               transport::socks5::Addr target, constant::UDPPacketPtr packet,
                               std::string user) {
    return HandleTuicUdp(tunnel, additions, std::move(target), std::move(packet), std::move(user));
  };

  auto v4_option = std::make_shared<transport::tuic::v4::ServerOption>();
  for (const std::string& token : config.Token)
    v4_option->Tokens.push_back(transport::tuic::v4::GenTKN(token));
  v4_option->MaxUdpRelayPacketSize = size_t(frame - int(transport::tuic::v4::kPacketOverheadBytes));
  v4_option->HandleTcpFn = [handler, additions = start.additions](conn::ConnPtr c,
                                                                  transport::socks5::Addr target) {
    return HandleTuicTcp(handler, additions, std::move(c), std::move(target), "");
  };
  v4_option->HandleUdpFn = [tunnel = start.tunnel, additions = start.additions](
                               transport::socks5::Addr target, constant::UDPPacketPtr packet) {
    return HandleTuicUdp(tunnel, additions, std::move(target), std::move(packet), "");
  };

  transport::tuic::ServerOption option;
  option.V5 = v5_option;
  option.V4 = v4_option;
  option.CongestionController = config.CongestionController;
  option.CWND = config.CWND;
  option.BBRProfile = config.BBRProfile;
  option.AuthenticationTimeout = std::chrono::milliseconds(config.AuthenticationTimeout);
  const std::vector<std::string> alpn = config.ALPN ? *config.ALPN : std::vector<std::string>{"h3"};

  std::shared_ptr<Listener> l(new Listener());
  auto make = [&](conn::PacketConnPtr socket) {
    auto quic_listener = transport::quic::Server::Listen(socket, quic, {*credential, alpn});
    return transport::tuic::Server::New(option, quic_listener);
  };
  if (Error err =
          l->servers_.ListenEach(start.ex, start.lc, sockets::SplitListen(config.Listen), make))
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

}  // namespace tarsel::listener::tuic
