#include "listener/anytls/listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "component/listen/inbound_connections.h"
#include "listener/anytls/auth_header.h"
#include "listener/handler/handler.h"
#include "listener/security/security.h"
#include "listener/sockets/proxy_listener.h"
#include "listener/sockets/refused_client.h"
#include "transport/anytls/client.h"
#include "transport/anytls/padding/padding.h"
#include "transport/anytls/session/session.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::listener::anytls {

namespace asio = boost::asio;
namespace socks5 = transport::socks5;
namespace session = transport::anytls::session;

const Error kErrInsecure = Error::New(
    "disallow using AnyTLS without certificates/shadow-tls/res-tls/jls/allow-insecure config");
const Error kErrPaddingScheme = Error::New("incorrect padding scheme format");

namespace {

using Json = nlohmann::ordered_json;

// What every connection of one listener shares; written by New only.
struct Shared {
  std::map<transport::anytls::PasswordDigest, std::string> users;  // digest -> user name
  std::shared_ptr<transport::anytls::padding::Scheme> padding;
  std::shared_ptr<const handler::ListenerHandler> handler;
};

// One stream the client opened: its destination, the open report, then the tunnel.
conn::Task<void> ServeStream(session::StreamPtr stream, std::shared_ptr<const Shared> shared,
                             std::string user) {
  auto destination = co_await socks5::ReadAddr0(*stream);
  if (!destination) {
    stream->Close();
    co_return;
  }
  if (Error err = co_await stream->HandshakeSuccess()) {
    stream->Close();
    co_return;
  }
  shared->handler->HandleSocket(destination->view(), stream,
                                {adapter::inbound::WithInUser(std::move(user))});
}

// One connection after the security layer: a client that is not a user is a refused client
// (refused_client.h), so a prober learns nothing.
conn::Task<void> HandleConn(conn::ConnPtr c, std::shared_ptr<const Shared> shared) {
  UserLookup lookup =
      [&shared](std::span<const uint8_t, kDigestSize> digest) -> std::optional<std::string> {
    transport::anytls::PasswordDigest key;
    std::memcpy(key.data(), digest.data(), key.size());
    auto it = shared->users.find(key);
    if (it == shared->users.end()) return std::nullopt;
    return it->second;
  };
  Result<AuthResult> auth = co_await ReadAuthHeader(*c, lookup);
  if (!auth) {
    co_await sockets::DiscardRefused(c);
    co_return;
  }
  component::listen::EndHandshake(*c);
  session::SessionOptions options;
  options.padding = shared->padding;
  options.read_ahead = std::move(auth->read_ahead);
  const std::string user = auth->user;
  options.on_new_stream = [shared, user](session::StreamPtr s) {
    asio::co_spawn(s->get_executor(), ServeStream(s, shared, user), asio::detached);
  };
  auto s = std::make_shared<session::Session>(c, std::move(options));
  s->Start();
  co_await s->Done();
  s->Close();
}

}  // namespace

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, AnyTLSServer config) {
  sockets::UseDefaultAdditions(start.additions, "DEFAULT-ANYTLS");
  auto layer = security::New(security::CamouflageSettingsOf(config), start.tunnel,
                             security::Modes{.Camouflage = true});
  if (!layer) return layer.error();

  auto shared = std::make_shared<Shared>();
  // Two users with one password: the first by name is the one recorded.
  for (const auto& [name, password] : config.Users)
    shared->users.emplace(transport::anytls::DigestOf(password), name);
  shared->padding = std::make_shared<transport::anytls::padding::Scheme>();
  if (!config.PaddingScheme.empty() &&
      !shared->padding->UpdatePaddingScheme(config.PaddingScheme)) {
    return kErrPaddingScheme;
  }
  shared->handler = std::make_shared<const handler::ListenerHandler>(start.tunnel, constant::ANYTLS,
                                                                     start.additions);

  auto l = std::make_shared<Listener>(config);
  std::shared_ptr<const Shared> frozen = shared;
  auto serve = [frozen](conn::ConnPtr c) {
    asio::co_spawn(c->get_executor(), HandleConn(c, frozen), asio::detached);
  };
  auto on_accept = [layer = *layer, serve](conn::ConnPtr c) { layer.Guard(serve)(std::move(c)); };
  const bool insecure = layer->Mode().empty() && !config.AllowInsecure;
  return sockets::ListenForHandshakes(l, start, config.Listen, on_accept,
                                      insecure ? kErrInsecure : Error{});
}

std::string SettingsText(const AnyTLSServer& c) {
  Json users = Json::object();
  for (const auto& [name, password] : c.Users)
    users[name] = password;
  Json j = {{"Enable", c.Enable},
            {"Listen", c.Listen},
            {"Users", users},
            {"Certificate", c.Certificate},
            {"PrivateKey", c.PrivateKey},
            {"ClientAuthType", c.ClientAuthType},
            {"ClientAuthCert", c.ClientAuthCert},
            {"EchKey", c.EchKey},
            {"ShadowTLS", c.ShadowTLS},
            {"ResTLS", c.ResTLS},
            {"JLSConfig", c.JLSConfig},
            {"AllowInsecure", c.AllowInsecure},
            {"PaddingScheme", c.PaddingScheme}};
  return j.dump();
}

}  // namespace tarsel::listener::anytls
