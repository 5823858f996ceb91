#include "listener/vmess/listener.h"
#include "listener/sockets/proxy_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "component/listen/inbound_connections.h"
#include "listener/handler/handler.h"
#include "listener/security/security.h"
#include "listener/security/tlsmirror_enrollment_tunnel.h"
#include "listener/sockets/mux_option_handler.h"
#include "listener/sockets/refused_client.h"
#include "listener/webfront/front_listener.h"
#include "log/log.h"
#include "transport/mekya/server.h"
#include "transport/socks5/read_addr.h"
#include "transport/vless/packet_addr.h"
#include "transport/vmess/protocol/server.h"

namespace tarsel::listener::vmess {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace socks5 = transport::socks5;
namespace protocol = transport::vmess::protocol;
using Additions = std::vector<adapter::inbound::Addition>;

namespace {

using Json = nlohmann::ordered_json;

// What every connection of one listener shares; written by New only.
struct Shared {
  std::shared_ptr<const protocol::Server> server;
  std::shared_ptr<const handler::ListenerHandler> handler;
};

// The reserved destination of the packet-addr encoding; like the VLESS listener, any port.
bool IsPacketAddr(const socks5::Addr& destination) {
  if (socks5::UDPAddr(destination.view())) return false;
  const std::string text = destination.String();
  return text.substr(0, text.rfind(':')) == transport::vless::kPacketAddrHost;
}

// One VMess stream after the transports: a client that is no user, a replayed request or a
// broken header is a refused client (refused_client.h), so a prober learns nothing.
// `accepted_socket` is the connection the listener accepted when `accepted` does not wrap it
// (a gRPC call).
conn::Task<void> HandleConn(conn::ConnPtr accepted, std::shared_ptr<const Shared> shared,
                            conn::ConnPtr accepted_socket = nullptr) {
  Result<protocol::Server::Accepted> request = co_await shared->server->Accept(accepted);
  if (!request) {
    log::Debugln("[VMess] %s refused: %s", accepted->RemoteAddr().String(), request.error().text());
    co_await sockets::DiscardRefused(accepted);
    co_return;
  }
  component::listen::EndHandshake(accepted_socket ? *accepted_socket : *accepted);
  const Additions extra = {adapter::inbound::WithInUser(request->user)};
  switch (request->command) {
    case protocol::kCommandTCP:
      shared->handler->HandleSocket(request->destination.view(), request->body, extra);
      co_return;
    case protocol::kCommandUDP: {
      const conn::Addr source = accepted->RemoteAddr();
      if (IsPacketAddr(request->destination)) {
        // The packet-addr encoding: every datagram names its own address.
        auto packets = std::make_shared<transport::vless::PacketAddrConn>(
            std::make_shared<protocol::BodyPacketConn>(request->body, conn::Addr{}));
        co_await shared->handler->ServePacketConn(std::move(packets), source, extra);
        co_return;
      }
      std::optional<conn::Addr> destination = socks5::UDPAddr(request->destination.view());
      if (!destination) {
        // A UDP request names an IP address; a name is not resolved here.
        request->body->Close();
        co_return;
      }
      co_await shared->handler->ServePacketConn(
          std::make_shared<protocol::BodyPacketConn>(request->body, *destination), source, extra);
      co_return;
    }
    case protocol::kCommandMux:
      shared->handler->HandleMuxCool(request->body, extra);
      co_return;
    default:
      log::Debugln("[VMess] %s: unknown command %d", accepted->RemoteAddr().String(),
                   int(request->command));
      request->body->Close();
      co_return;
  }
}

transport::mekya::Config MekyaSettings(const config::MekyaConfig& m) {
  transport::mekya::Config c;
  c.KCP = m.KCP;
  c.URL = m.URL;
  c.H2PoolSize = m.H2PoolSize;
  c.MaxWriteDelay = m.MaxWriteDelay;
  c.MaxRequestSize = m.MaxRequestSize;
  c.PollingIntervalInitial = m.PollingIntervalInitial;
  c.MaxWriteSize = m.MaxWriteSize;
  c.MaxWriteDurationMs = m.MaxWriteDurationMs;
  c.MaxSimultaneousWriteConnection = m.MaxSimultaneousWriteConnection;
  c.PacketWritingBuffer = m.PacketWritingBuffer;
  return c;
}

// mekya: every listen address behind the security layer serves the mekya HTTP transport, and
// the mKCP streams inside it are VMess streams.
Result<std::shared_ptr<Listener>> ListenMekya(const sockets::ListenerStart& start,
                                              const VmessServer& config,
                                              security::Settings settings,
                                              std::shared_ptr<const Shared> shared,
                                              std::shared_ptr<webfront::Front> front) {
  // TLS offers both HTTP versions, "h2" first.
  auto& protos = settings.NextProtos;
  if (std::find(protos.begin(), protos.end(), "http/1.1") == protos.end())
    protos.insert(protos.begin(), "http/1.1");
  if (std::find(protos.begin(), protos.end(), "h2") == protos.end())
    protos.insert(protos.begin(), "h2");
  auto layer =
      security::New(settings, start.tunnel,
                    security::Modes{.Reality = true, .TLSMirror = true, .Camouflage = true});
  if (!layer) return layer.error();
  auto l = std::make_shared<Listener>(config);
  Result<std::shared_ptr<transport::mekya::Listener>> mekya = l->sockets().StartMekya(
      start, MekyaSettings(config.MekyaConfig), [shared](conn::ConnPtr stream) {
        boost::asio::co_spawn(stream->get_executor(), HandleConn(stream, shared),
                              boost::asio::detached);
      });
  if (!mekya) return mekya.error();
  // Every request of every connection, whatever its path, is the transport's.
  front->xhttp = (*mekya)->Handler();
  front->xhttp_path = "";
  return sockets::ListenForHandshakes(l, start, config.Listen,
                                      webfront::GuardedServe(*layer, front));
}

}  // namespace

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, VmessServer config) {
  auto shared = std::make_shared<Shared>();
  // With TLSMirror enrolment, the clients' control connections are served here, not proxied.
  sockets::ListenerStart handler_start = start;
  handler_start.tunnel = security::WrapTLSMirrorTunnel(config.TLSMirror, start.tunnel);
  auto made = sockets::NewMuxOptionHandler(handler_start, constant::VMESS, "DEFAULT-VMESS",
                                           config.MuxOption);
  if (!made) return made.error();
  shared->handler = *made;
  std::vector<protocol::ServerUser> users;
  for (const VmessUser& u : config.Users)
    users.push_back({u.Username, u.UUID, u.AlterID});
  shared->server = std::make_shared<const protocol::Server>(users);
  // VMess is the one protocol listener that may sit behind TLSMirror.
  security::Settings settings = security::SettingsOf(config);
  settings.TLSMirror = !config.TLSMirror.PrimaryKey.empty();
  settings.TLSMirrorLayer = config.TLSMirror;
  auto front = webfront::NewFrontFor(config, std::shared_ptr<const Shared>(shared), &HandleConn);
  if (config.MekyaConfig.Enable) return ListenMekya(start, config, settings, shared, front);
  if (!config.MKCPConfig.Enable) {
    auto layer =
        security::New(settings, start.tunnel,
                      security::Modes{.Reality = true, .TLSMirror = true, .Camouflage = true});
    if (!layer) return layer.error();
    return webfront::ListenBehindFront<VmessServer, StreamSockets>(start, config, *layer, front);
  }
  auto layer = security::New(
      settings, start.tunnel,
      security::Modes{.Reality = true, .TLSMirror = true, .Camouflage = true, .OverMkcp = true});
  if (!layer) return layer.error();
  auto l = std::make_shared<Listener>(config);
  if (Error err =
          l->sockets().ListenMkcpEach(start, sockets::SplitListen(config.Listen), config.MKCPConfig,
                                      webfront::GuardedServe(*layer, front)))
    return err;
  return l;
}

void to_json(Json& j, const VmessUser& u) {
  j = Json{{"Username", u.Username}, {"UUID", u.UUID}, {"AlterID", u.AlterID}};
}

std::string SettingsText(const VmessServer& c) {
  Json j = {{"Enable", c.Enable}, {"Listen", c.Listen}, {"Users", c.Users}};
  config::TransportKeysToJson(c, j);
  config::StreamLayersToJson(c, j);
  j["MKCPConfig"] = c.MKCPConfig;
  j["MekyaConfig"] = c.MekyaConfig;
  j["TLSMirror"] = c.TLSMirror;
  return j.dump();
}

}  // namespace tarsel::listener::vmess
