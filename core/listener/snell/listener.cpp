#include "listener/snell/listener.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "listener/security/security.h"
#include "transport/simple-obfs/http_obfs_server.h"
#include "transport/simple-obfs/tls_obfs.h"

namespace tarsel::listener::snell {

namespace asio = boost::asio;
namespace conn = common::net::conn;

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start,
                                              ListenerSettings settings) {
  int& version = settings.Server.version;
  if (version == 0) version = 4;
  if (version < 1 || version > 5)
    return Errorf("snell inbound version %d is not supported", version);
  if (settings.Server.psk.empty()) return Error::New("snell inbound requires psk");
  const std::string& mode = settings.ObfsMode;
  if (!mode.empty() && mode != "http" && mode != "tls")
    return Errorf("snell inbound obfs mode error: %s", mode);
  if (settings.Layers.size() > 1) {
    std::string names = settings.Layers[0];
    for (size_t i = 1; i < settings.Layers.size(); ++i)
      names += ", " + settings.Layers[i];
    return Errorf("security modes are mutually exclusive: %s", names);
  }
  security::Layer camouflage;
  if (!settings.Layers.empty() &&
      (settings.Layers[0] == "shadow-tls" || settings.Layers[0] == "jls")) {
    security::Settings layer_settings;
    layer_settings.ShadowTLS = settings.Layers[0] == "shadow-tls";
    layer_settings.ShadowTLSLayer = settings.ShadowTLS;
    layer_settings.JLS = settings.Layers[0] == "jls";
    layer_settings.JLSLayer = settings.JLS;
    auto layer = security::New(layer_settings, start.tunnel, security::Modes{.Camouflage = true});
    if (!layer) return layer.error();
    camouflage = *layer;
  } else if (!settings.Layers.empty()) {
    return Errorf("%s is not supported by this build", settings.Layers[0]);
  }

  auto l = std::make_shared<Listener>(settings);
  std::vector<std::string> addresses;
  for (std::string& address : sockets::SplitListen(settings.Listen)) {
    boost::algorithm::trim(address);
    if (!address.empty()) addresses.push_back(std::move(address));
  }
  auto on_accept = [server = settings.Server, mode, tunnel = start.tunnel,
                    additions = start.additions](conn::ConnPtr c) {
    conn::ConnPtr layered = c;
    if (mode == "http") layered = transport::simple_obfs::NewHTTPObfsServer(c);
    if (mode == "tls") layered = transport::simple_obfs::NewTLSObfsServer(c);
    auto cex = c->get_executor();
    asio::co_spawn(cex, ServeConn(std::move(c), std::move(layered), server, tunnel, additions),
                   asio::detached);
  };
  // The first request must come within the handshake time-out.
  if (Error err = l->sockets().ListenEach(start.ex, start.lc, addresses,
                                          camouflage.Guard(std::move(on_accept)),
                                          component::listen::TcpServer::Opening::kHandshake))
    return err;
  return l;
}

std::string SettingsText(const ListenerSettings& settings) {
  nlohmann::json j = {{"Listen", settings.Listen},          {"Psk", settings.Server.psk},
                      {"Version", settings.Server.version}, {"UDP", settings.Server.udp},
                      {"ObfsMode", settings.ObfsMode},      {"Layers", settings.Layers}};
  return j.dump();
}

}  // namespace tarsel::listener::snell
