#include "listener/trusttunnel/listener.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "component/httpserver/server.h"
#include "listener/credential/quic_credential.h"
#include "listener/credential/quic_ech_keys.h"
#include "listener/handler/handler.h"
#include "listener/security/security.h"
#include "listener/sockets/proxy_listener.h"
#include "transport/quic/congestion_choice.h"
#include "transport/socks5/addr.h"
#include "transport/trusttunnel/service.h"

namespace tarsel::listener::trusttunnel {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace tt = transport::trusttunnel;

const Error kErrNoCertificate =
    Error::New("disallow using TrustTunnel without certificates config");
const Error kErrEchOverTcp =
    Error::New("trusttunnel: ech-key is answered only over HTTP/3: set network to udp alone");
const Error kErrClientAuthOverQuic =
    Error::New("trusttunnel: client certificates are not checked over HTTP/3 (network udp)");

namespace {

using Json = nlohmann::ordered_json;

// Which transports a "network" list asks for: entries are compared by their beginning, in
// lower case ("tcp4" is TCP).
struct Networks {
  bool tcp = false;
  bool udp = false;
};

Networks NetworksOf(const std::vector<std::string>& network) {
  if (network.empty()) return {.tcp = true};
  Networks n;
  for (const auto& entry : network) {
    const std::string lower = boost::algorithm::to_lower_copy(entry);
    if (lower.rfind("tcp", 0) == 0) n.tcp = true;
    if (lower.rfind("udp", 0) == 0) n.udp = true;
  }
  return n;
}

// QUIC as the server takes it: 0-RTT accepted (the server hands a connection over only once its
// handshake is done, so requests that came early wait for it).
transport::quic::ConnectionConfig QuicConfig() {
  transport::quic::ConnectionConfig config;
  config.idle_timeout = kQuicIdleTimeout;
  config.max_streams_bidi = kQuicMaxStreams;
  config.early_data = true;
  return config;
}

tt::ServiceHandler HandlerFor(handler::ListenerHandlerPtr handler) {
  tt::ServiceHandler out;
  out.NewConnection = [handler](conn::ConnPtr stream, std::string destination, conn::Addr,
                                std::string user) {
    auto target = transport::socks5::ParseAddr(destination);
    if (!target) {
      stream->Close();
      return;
    }
    handler->HandleSocket(target->view(), std::move(stream),
                          {adapter::inbound::WithInUser(std::move(user))});
  };
  out.NewPacketConnection = [handler](conn::PacketConnPtr flow, conn::Addr source,
                                      std::string user) {
    return handler->ServePacketConn(std::move(flow), std::move(source),
                                    {adapter::inbound::WithInUser(std::move(user))});
  };
  return out;
}

// One accepted connection: the TLS handshake, then HTTP/2 or HTTP/1.1 on the decrypted stream
// as its first bytes say.
conn::Task<void> ServeClient(conn::ConnPtr raw, security::Layer layer,
                             std::shared_ptr<const tt::Service> service) {
  auto secured = co_await layer.Handshake(raw);
  if (!secured) {
    raw->Close();
    co_return;
  }
  component::http2::Handler handler = [service](component::http2::ServerRequest& request,
                                                component::http2::ResponseWriter& writer) {
    return service->ServeHTTP(request, writer);
  };
  const component::httpserver::ServerOptions options;
  co_await component::httpserver::ServeConn(*secured, handler, options);
}

}  // namespace

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start,
                                              TrustTunnelServer config) {
  sockets::UseDefaultAdditions(start.additions, "DEFAULT-TRUSTTUNNEL");
  const Networks networks = NetworksOf(config.Network);
  // Only the QUIC handshake answers ECH: a TCP side would serve the outer hello's name alone.
  if (!config.EchKey.empty() && networks.tcp) return kErrEchOverTcp;
  security::Settings settings = security::SettingsOfKeys(config);
  settings.EchKey.clear();
  settings.NextProtos = {"h2", "http/1.1"};
  auto layer = security::New(settings, start.tunnel, security::Modes{});
  if (!layer) return layer.error();
  auto handler = std::make_shared<const handler::ListenerHandler>(
      start.tunnel, constant::TRUSTTUNNEL, start.additions);
  if (layer->Mode() != "certificate") return kErrNoCertificate;

  if (!networks.tcp && !networks.udp) {
    return Errorf("trusttunnel: network %s names neither tcp nor udp",
                  boost::algorithm::join(config.Network, ","));
  }
  std::optional<transport::quic::Connection::ServerTls> quic_tls;
  if (networks.udp) {
    // The QUIC handshake asks for no client certificate: a listener that requires or checks
    // them would let HTTP/3 clients in without one.
    const auto policy = security::ClientAuthPolicy(config.ClientAuthType, config.ClientAuthCert);
    if (policy != component::tls::ClientAuthType::NoClientCert &&
        policy != component::tls::ClientAuthType::RequestClientCert)
      return kErrClientAuthOverQuic;
    auto credential =
        credential::LoadQuicCredential(config.Certificate, config.PrivateKey,
                                       {"disallow using TrustTunnel without certificates config",
                                        "trusttunnel: unreadable certificate"});
    if (!credential) return credential.error();
    quic_tls = transport::quic::Connection::ServerTls{
        .credential = *credential, .alpn = {"h3"}, .tickets = nullptr};
    if (!config.EchKey.empty()) {
      auto keys = component::ech::LoadECHKey(config.EchKey);
      if (!keys) return keys.error();
      quic_tls->ech = credential::QuicEchKeys(std::move(*keys));
    }
  }

  auto service = std::make_shared<const tt::Service>(config.Users, HandlerFor(handler));
  auto l = std::make_shared<Listener>(config);
  const std::vector<std::string> addresses = sockets::SplitListen(config.Listen);
  if (networks.tcp) {
    auto on_accept = [layer = *layer, service](conn::ConnPtr c) {
      auto ex = c->get_executor();
      asio::co_spawn(ex, ServeClient(std::move(c), layer, service), asio::detached);
    };
    if (Error err =
            l->sockets().Tcp().ListenEach(start.ex, start.lc, addresses, on_accept,
                                          component::listen::TcpServer::Opening::kHandshake))
      return err;
  }
  if (quic_tls) {
    auto on_quic = [service, config](std::shared_ptr<transport::quic::QuicConn> c) {
      transport::quic::SetCongestionController(c->Quic(), config.CongestionController, config.CWND,
                                               config.BBRProfile);
      asio::co_spawn(c->get_executor(), tt::Service::ServeQuic(service, c), asio::detached);
    };
    if (Error err = l->sockets().ListenQuic(start.ex, start.lc, addresses, QuicConfig(), *quic_tls,
                                            on_quic)) {
      l->Close();
      return err;
    }
  }
  return l;
}

std::string SettingsText(const TrustTunnelServer& c) {
  Json users = Json::object();
  for (const auto& [name, password] : c.Users)
    users[name] = password;
  Json j = {{"Enable", c.Enable}, {"Listen", c.Listen}, {"Users", users}};
  config::TlsKeysToJson(c, j);
  j["Network"] = c.Network;
  j["CongestionController"] = c.CongestionController;
  j["CWND"] = c.CWND;
  j["BBRProfile"] = c.BBRProfile;
  return j.dump();
}

}  // namespace tarsel::listener::trusttunnel
