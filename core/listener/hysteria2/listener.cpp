#include "listener/hysteria2/listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "common/sockopt/sockopt.h"
#include "common/utils/bandwidth.h"
#include "component/ca/tls_config.h"
#include "listener/credential/quic_credential.h"
#include "listener/handler/handler.h"
#include "listener/hysteria2/masquerade.h"
#include "listener/sockets/mux_option_handler.h"
#include "listener/sockets/proxy_listener.h"
#include "log/log.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::hysteria2 {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace hy2 = transport::hysteria2;
namespace hy2realm = transport::hysteria2::realm;
using Additions = std::vector<adapter::inbound::Addition>;

namespace {

// Where the realm server is and how its HTTP client connects: through the tunnel with the
// entry's proxy, the TLS settings from the entry.
Result<hy2realm::RealmEndpoint> RealmEndpointOf(const Hysteria2RealmOption& realm) {
  hy2realm::RealmEndpoint e{realm.ServerURL, realm.RealmID, realm.Token, {}};
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = realm.SNI;
  tls->InsecureSkipVerify = realm.SkipCertVerify;
  e.http.TLS = {tls,   realm.Fingerprint, realm.NameCertVerify,
                false, realm.Certificate, realm.PrivateKey};
  // Completed again at every connection; checked here so a bad entry fails at once.
  auto checked = component::ca::GetTLSConfig(e.http.TLS);
  if (!checked) return checked.error();
  e.http.ServerName = realm.SNI;
  e.http.SpecialProxy = realm.Proxy;
  return e;
}

}  // namespace

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start,
                                              Hysteria2Server config) {
  auto made = sockets::NewMuxOptionHandler(start, constant::HYSTERIA2, "DEFAULT-HYSTERIA2",
                                           config.MuxOption);
  if (!made) return made.error();
  std::shared_ptr<const handler::ListenerHandler> handler = *made;

  // The QUIC handshake takes one certificate and no client certificates or ECH keys: entries
  // that ask for them are refused rather than served without them.
  if (!config.ClientAuthType.empty() && config.ClientAuthType != "none")
    return Error::New("hysteria2: client-auth-type is not supported by this build");
  if (!config.EchKey.empty())
    return Error::New("hysteria2: ech-key is not supported by this build");
  auto credential = listener::credential::LoadQuicCredential(config.Certificate, config.PrivateKey,
                                                             {"no certificate", "bad certificate"});
  if (!credential) return credential.error();

  hy2::ServerConfig server;
  server.tls = {*credential, config.ALPN.empty() ? std::vector<std::string>{"h3"} : config.ALPN};
  if (!config.Obfs.empty()) {
    if (config.ObfsPassword.empty()) return Error::New("missing obfs password");
    if (config.Obfs == "gecko") {
      const int min = config.ObfsMinPacketSize == 0 ? 512 : config.ObfsMinPacketSize;
      const int max = config.ObfsMaxPacketSize == 0 ? 1200 : config.ObfsMaxPacketSize;
      if (min < 1 || max < min || max > 2048) return Error::New("gecko: invalid packet size range");
      // Its description is not at hand; serving without it would expose the server.
      return Error::New("hysteria2: gecko obfuscation is not supported by this build");
    }
    if (config.Obfs != "salamander") return Errorf("unknown obfs type: %s", config.Obfs);
    server.salamander = config.ObfsPassword;
  }
  if (!config.Masquerade.empty()) {
    auto masquerade = NewMasquerade(config.Masquerade, start.tunnel);
    if (!masquerade) return masquerade.error();
    server.masquerade = std::move(*masquerade);
  }
  std::optional<hy2realm::OwnerConfig> owner_config;
  if (config.RealmOpts.Enable) {
    // The realm client's own checks come first, so a broken entry names what it lacks.
    const auto& realm = config.RealmOpts;
    if (realm.ServerURL.empty())
      return Error::New("create realm server: control server URL is required");
    if (realm.RealmID.empty()) return Error::New("create realm server: realm ID is required");
    if (realm.StunServers.empty())
      return Error::New("create realm server: at least one STUN server is required");
    auto endpoint = RealmEndpointOf(realm);
    if (!endpoint) return endpoint.error();
    if (hy2realm::InClearText(*endpoint))
      log::Warnln(
          "[Realm] %s: the realm server is reached over plain HTTP: tokens cross the "
          "network in clear text",
          realm.RealmID);
    owner_config.emplace(hy2realm::OwnerConfig{std::move(*endpoint), realm.StunServers,
                                               hy2realm::ProxyServerLookup()});
  }
  server.udp_mtu = config.UdpMTU == 0 ? 1197 : static_cast<size_t>(config.UdpMTU);
  if (config.InitialStreamReceiveWindow)
    server.quic.stream_window = config.InitialStreamReceiveWindow;
  if (config.InitialConnectionReceiveWindow)
    server.quic.connection_window = config.InitialConnectionReceiveWindow;
  server.quic.keep_alive = std::chrono::seconds(10);
  server.send_bps = common::utils::StringToBps(config.Up);
  server.receive_bps = common::utils::StringToBps(config.Down);
  server.ignore_client_bandwidth = config.IgnoreClientBandwidth;
  server.cwnd = config.CWND;
  server.bbr_profile = config.BBRProfile;
  for (const auto& [name, password] : config.Users)
    server.users[password] = name;
  server.on_tcp = [handler](conn::ConnPtr stream, std::string address, std::string user) {
    auto target = transport::socks5::ParseAddr(address);
    if (!target) {
      stream->Close();
      return;
    }
    handler->HandleSocket(target->view(), std::move(stream),
                          {adapter::inbound::WithInUser(std::move(user))});
  };
  server.on_udp = [handler](conn::PacketConnPtr pc, conn::Addr client, std::string user) {
    const Additions extra = {adapter::inbound::WithInUser(std::move(user))};
    auto ex = pc->get_executor();
    asio::co_spawn(ex, handler->ServePacketConn(std::move(pc), std::move(client), extra),
                   asio::detached);
  };

  auto l = std::make_shared<Listener>(config);
  // One strand for all sockets: they share one connection table, so a client that hops
  // between the ports keeps its connection.
  auto strand = asio::make_strand(start.ex);
  std::vector<conn::PacketConnPtr> packet_sockets;
  for (const std::string& address : sockets::SplitListen(config.Listen)) {
    auto socket = start.lc.ListenPacket(strand, "udp", address);
    if (!socket) {
      for (auto& s : packet_sockets)
        s->Close();
      return socket.error();
    }
    if (Error err = common::sockopt::UDPReuseaddr(**socket))
      log::Warnln("Failed to Reuse UDP Address: %s", err);
    l->sockets().addrs.push_back((*socket)->LocalAddr());
    packet_sockets.push_back(*socket);
  }
  // The realm is reached through the first socket: its addresses are registered and its
  // punches open the way to it.
  std::shared_ptr<hy2realm::RendezvousSocket> rendezvous;
  if (owner_config && !packet_sockets.empty()) {
    rendezvous = std::make_shared<hy2realm::RendezvousSocket>(packet_sockets.front());
    packet_sockets.front() = rendezvous;
  }
  l->sockets().servers.push_back(hy2::Server::Listen(std::move(packet_sockets), server));
  l->sockets().strands.push_back(strand);
  if (rendezvous) l->sockets().owner = hy2realm::Owner::Start(rendezvous, std::move(*owner_config));
  return l;
}

Error RunningServer::Close() {
  if (closed_) return {};
  closed_ = true;
  if (owner) owner->Close();
  // The task holds the server until its close is done.
  auto close = [](std::shared_ptr<hy2::Server> server) -> conn::Task<void> {
    co_await server->Close();
  };
  for (size_t i = 0; i < servers.size(); ++i)
    component::listen::FinishOn(strands[i], close(servers[i]));
  return {};
}

std::string SettingsText(const Hysteria2Server& c) {
  const Hysteria2RealmOption& r = c.RealmOpts;
  nlohmann::ordered_json j = {
      {"Enable", c.Enable},
      {"Listen", c.Listen},
      {"Users", c.Users},
      {"Obfs", c.Obfs},
      {"ObfsPassword", c.ObfsPassword},
      {"ObfsMinPacketSize", c.ObfsMinPacketSize},
      {"ObfsMaxPacketSize", c.ObfsMaxPacketSize},
      {"Certificate", c.Certificate},
      {"PrivateKey", c.PrivateKey},
      {"ClientAuthType", c.ClientAuthType},
      {"ClientAuthCert", c.ClientAuthCert},
      {"EchKey", c.EchKey},
      {"ALPN", c.ALPN},
      {"Up", c.Up},
      {"Down", c.Down},
      {"IgnoreClientBandwidth", c.IgnoreClientBandwidth},
      {"Masquerade", c.Masquerade},
      {"CWND", c.CWND},
      {"BBRProfile", c.BBRProfile},
      {"UdpMTU", c.UdpMTU},
      {"MuxOption", c.MuxOption},
      {"RealmOpts",
       {{"Enable", r.Enable},
        {"ServerURL", r.ServerURL},
        {"Token", r.Token},
        {"RealmID", r.RealmID},
        {"StunServers", r.StunServers},
        {"SNI", r.SNI},
        {"SkipCertVerify", r.SkipCertVerify},
        {"ALPN", r.ALPN},
        {"Fingerprint", r.Fingerprint},
        {"NameCertVerify", r.NameCertVerify},
        {"Certificate", r.Certificate},
        {"PrivateKey", r.PrivateKey},
        {"Proxy", r.Proxy}}},
      {"InitialStreamReceiveWindow", c.InitialStreamReceiveWindow},
      {"MaxStreamReceiveWindow", c.MaxStreamReceiveWindow},
      {"InitialConnectionReceiveWindow", c.InitialConnectionReceiveWindow},
      {"MaxConnectionReceiveWindow", c.MaxConnectionReceiveWindow},
      {"MaxIdleTime", c.MaxIdleTime},
  };
  return j.dump();
}

}  // namespace tarsel::listener::hysteria2
