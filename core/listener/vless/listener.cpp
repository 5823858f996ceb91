#include "listener/vless/listener.h"
#include "listener/sockets/proxy_listener.h"

#include <nlohmann/json.hpp>

#include "component/listen/inbound_connections.h"
#include "listener/handler/handler.h"
#include "listener/security/security.h"
#include "listener/sockets/mux_option_handler.h"
#include "listener/sockets/refused_client.h"
#include "listener/vless/response_conn.h"
#include "listener/vless/service.h"
#include "listener/webfront/front_listener.h"
#include "log/log.h"
#include "transport/socks5/read_addr.h"
#include "transport/vless/encryption/server_instance.h"
#include "transport/vless/header.h"
#include "transport/vless/packet.h"
#include "transport/vless/packet_addr.h"
#include "transport/vless/vision/conn.h"
#include "transport/xhttp/server.h"

namespace tarsel::listener::vless {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace socks5 = transport::socks5;
using Additions = std::vector<adapter::inbound::Addition>;
namespace vl = transport::vless;

const Error kErrInsecure = Error::New(
    "disallow using Vless without any certificates/shadow-tls/res-tls/jls/reality/decryption/"
    "allow-insecure config");

namespace {

using Json = nlohmann::ordered_json;

// What every connection of one listener shares; written by New only.
struct Shared {
  UserMap users;
  // "decryption" other than none: every stream first runs the encryption handshake.
  std::shared_ptr<vl::encryption::ServerInstance> decryption;
  std::shared_ptr<const handler::ListenerHandler> handler;
};

// The datagram address of a request's destination: an IP endpoint, or a name and port.
conn::Addr PacketDestination(const socks5::Addr& destination) {
  if (std::optional<conn::Addr> ip = socks5::UDPAddr(destination.view())) return *ip;
  const std::string text = destination.String();
  const size_t colon = text.rfind(':');
  return conn::Addr::Domain("udp", text.substr(0, colon),
                            static_cast<uint16_t>(std::stoi(text.substr(colon + 1))));
}

// One VLESS stream after the transports: the user id picks the user; a client that is not one
// (or fails the encryption handshake, or sends a broken request) is a refused client
// (refused_client.h), so a prober learns nothing.
// `accepted_socket` is the connection the listener accepted when `accepted` does not wrap it
// (a gRPC call).
// `lift_read_deadline`: the caller armed a read deadline on `accepted` for the VLESS request,
// lifted once a user is admitted.
conn::Task<void> HandleConn(conn::ConnPtr accepted, std::shared_ptr<const Shared> shared,
                            conn::ConnPtr accepted_socket = nullptr,
                            bool lift_read_deadline = false) {
  if (shared->decryption) {
    auto opened = co_await shared->decryption->Handshake(accepted);
    if (!opened) {
      log::Debugln("[Vless] %s: %s", accepted->RemoteAddr().String(), opened.error().text());
      co_await sockets::DiscardRefused(accepted);
      co_return;
    }
    if (!accepted_socket) accepted_socket = accepted;
    accepted = *opened;
  }
  Result<vl::Request> request = co_await vl::ReadRequest(*accepted);
  if (!request) {
    log::Debugln("[Vless] %s: %s", accepted->RemoteAddr().String(), request.error().text());
    co_await sockets::DiscardRefused(accepted);
    co_return;
  }
  Result<UserEntry> user = Admit(shared->users, *request);
  if (!user) {
    log::Debugln("[Vless] %s: %s", accepted->RemoteAddr().String(), user.error().text());
    co_await sockets::DiscardRefused(accepted);
    co_return;
  }
  component::listen::EndHandshake(accepted_socket ? *accepted_socket : *accepted);
  if (lift_read_deadline)
    (accepted_socket ? accepted_socket : accepted)->SetReadDeadline(conn::kNoDeadline);
  const Additions extra = {adapter::inbound::WithInUser(user->name)};
  conn::ConnPtr stream = std::make_shared<ResponseConn>(accepted);
  if (!request->addons.Flow.empty()) {
    // Vision needs the connection below the VLESS stream for its switch to the raw socket.
    Result<conn::ConnPtr> vision = vl::vision::NewConn(stream, accepted, request->id);
    if (!vision) {
      log::Debugln("[Vless] %s: initialize vision: %s", accepted->RemoteAddr().String(),
                   vision.error().text());
      accepted->Close();
      co_return;
    }
    stream = *vision;
  }
  if (request->command == vl::kCommandTCP) {
    shared->handler->HandleSocket(request->destination.view(), std::move(stream), extra);
    co_return;
  }
  if (request->command == vl::kCommandMux) {
    shared->handler->HandleMuxCool(std::move(stream), extra);
    co_return;
  }
  // One packet connection is one flow: each UDP request gets its own UDP sessions.
  const conn::Addr source = accepted->RemoteAddr();
  const conn::Addr destination = PacketDestination(request->destination);
  conn::PacketConnPtr pc = std::make_shared<vl::PacketConn>(stream, destination);
  if (destination.IsDomain() && destination.Host() == vl::kPacketAddrHost)
    pc = std::make_shared<vl::PacketAddrConn>(std::move(pc));
  co_await shared->handler->ServePacketConn(std::move(pc), source, extra);
}

}  // namespace

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, VlessServer config) {
  auto shared = std::make_shared<Shared>();
  shared->users = BuildUserMap(config.Users);
  auto decryption = vl::encryption::NewServer(config.Decryption);
  if (!decryption) return decryption.error();
  shared->decryption = *decryption;
  auto made =
      sockets::NewMuxOptionHandler(start, constant::VLESS, "DEFAULT-VLESS", config.MuxOption);
  if (!made) return made.error();
  shared->handler = *made;

  const XHTTPConfig& xc = config.XHTTPConfig;
  if (!xc.Mode.empty() && xc.Mode != "auto" && xc.Mode != "packet-up" && xc.Mode != "stream-up" &&
      xc.Mode != "stream-one") {
    return Error::New("unsupported xhttp mode");
  }
  const bool xhttp = !xc.Path.empty() || !xc.Host.empty() || !xc.Mode.empty();
  security::Settings settings = security::SettingsOf(config);
  if (xhttp) {
    // XHTTP takes both: "h2" first, then "http/1.1".
    auto& protos = settings.NextProtos;
    std::erase_if(protos, [](const std::string& p) { return p == "h2" || p == "http/1.1"; });
    protos.insert(protos.begin(), {"h2", "http/1.1"});
  }
  auto layer =
      security::New(settings, start.tunnel, security::Modes{.Reality = true, .Camouflage = true});
  if (!layer) return layer.error();

  std::shared_ptr<const Shared> frozen = shared;
  auto front = webfront::NewFront(config.WsPath, config.GrpcServiceName,
                                  [frozen](conn::ConnPtr stream, conn::ConnPtr socket) {
                                    return HandleConn(std::move(stream), frozen, std::move(socket));
                                  });
  if (xhttp) {
    transport::xhttp::Config x;
    static_cast<transport::xhttp::Settings&>(x) = xc;  // the keys as written
    auto handler = transport::xhttp::NewServerHandler(x, [frozen](conn::ConnPtr tunnel) {
      // The HTTP request has lifted the accept-time limit; the VLESS request in the tunnel
      // must still come in time, or a client holds a session (and a place in the
      // listener's session limit) for nothing.
      tunnel->SetReadDeadline(conn::Clock::now() + component::listen::HandshakeTimeout());
      return HandleConn(std::move(tunnel), frozen, nullptr, true);
    });
    if (!handler) return handler.error();
    front->xhttp = *handler;
    front->xhttp_path = x.NormalizedPath();
  }
  const bool insecure = !config.AllowInsecure && !*decryption;
  return webfront::ListenBehindFront(start, config, *layer, front,
                                     insecure ? kErrInsecure : Error{});
}

void to_json(Json& j, const VlessUser& u) {
  j = Json{{"Username", u.Username}, {"UUID", u.UUID}, {"Flow", u.Flow}};
}

std::string SettingsText(const VlessServer& c) {
  Json j = {
      {"Enable", c.Enable}, {"Listen", c.Listen}, {"Users", c.Users}, {"Decryption", c.Decryption}};
  config::TransportKeysToJson(c, j);
  j["AllowInsecure"] = c.AllowInsecure;
  config::StreamLayersToJson(c, j);
  return j.dump();
}

}  // namespace tarsel::listener::vless
