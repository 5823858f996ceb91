#include "listener/trojan/listener.h"
#include "listener/sockets/proxy_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "component/listen/inbound_connections.h"
#include "listener/handler/handler.h"
#include "listener/security/security.h"
#include "listener/sockets/mux_option_handler.h"
#include "listener/sockets/refused_client.h"
#include "listener/webfront/front_listener.h"
#include "transport/mux/session.h"
#include "transport/shadowsocks/core/cipher.h"
#include "transport/socks5/read_addr.h"
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"
#include "transport/trojan/packet.h"

namespace tarsel::listener::trojan {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace socks5 = transport::socks5;
using Additions = std::vector<adapter::inbound::Addition>;
using transport::shadowsocks::core::CipherPtr;

const Error kErrInsecure = Error::New(
    "disallow using Trojan without any certificates/shadow-tls/res-tls/jls/reality/ss/"
    "allow-insecure config");

namespace {

using Json = nlohmann::ordered_json;

// What every connection of one listener shares; written by New only.
struct Shared {
  std::map<std::string, std::string, std::less<>> keys;  // key -> user name
  CipherPtr cipher;
  // With `cipher`: the salts of the Shadowsocks requests accepted, to refuse a replay.
  std::shared_ptr<transport::shadowsocks::shadowaead::SaltFilter> salts;
  std::shared_ptr<const handler::ListenerHandler> handler;
};

// A connect or UDP request, at the top level or inside a multiplexed session. Anything else
// (a multiplex request inside a session among them: no nesting) closes the stream.
conn::Task<void> ServeRequest(const transport::trojan::Request& request, conn::ConnPtr stream,
                              std::shared_ptr<const Shared> shared, Additions extra) {
  switch (request.command) {
    case transport::trojan::kCommandTCP:
      shared->handler->HandleSocket(request.destination.view(), std::move(stream), extra);
      co_return;
    case transport::trojan::kCommandUDP: {
      // One packet connection is one flow: each association gets its own UDP sessions.
      const conn::Addr source = stream->RemoteAddr();
      co_await shared->handler->ServePacketConn(transport::trojan::NewPacketConn(stream), source,
                                                extra);
      co_return;
    }
    default:
      stream->Close();
      co_return;
  }
}

// One stream of a multiplexed session: command, destination and port, no key, no line ends.
conn::Task<void> ServeMuxStream(conn::ConnPtr stream, std::shared_ptr<const Shared> shared,
                                Additions extra) {
  transport::trojan::Request request;
  auto command = co_await socks5::ReadByte(*stream);
  if (!command) {
    stream->Close();
    co_return;
  }
  auto destination = co_await socks5::ReadAddr0(*stream);
  if (!destination) {
    stream->Close();
    co_return;
  }
  request.command = *command;
  request.destination = std::move(*destination);
  // A named task: g++ 12 mishandles a coroutine call awaited in place with a reference argument.
  auto serving = ServeRequest(request, std::move(stream), std::move(shared), std::move(extra));
  co_await std::move(serving);
}

// Command 0x7F: an smux (version 1) session; each of its streams is served in a task of its own.
conn::Task<void> ServeMuxSession(conn::ConnPtr stream, std::shared_ptr<const Shared> shared,
                                 Additions extra) {
  transport::mux::SessionConfig config;
  config.framing = transport::mux::Framing::kSmuxV1;
  config.max_frame = 32768;
  config.session_buffer = 4u << 20;
  config.stream_window = 65536;
  auto session = transport::mux::Session::Start(transport::mux::Session::Role::kServer,
                                                std::move(stream), config);
  for (;;) {
    auto inner = co_await session->Accept();
    if (!inner) break;
    asio::co_spawn(session->get_executor(), ServeMuxStream(*inner, shared, extra), asio::detached);
  }
  session->Close();
}

// One Trojan stream after the transports: the key picks the user; a client that is not one, or
// whose request is broken, is a refused client (refused_client.h), so a prober learns nothing.
// A camouflage layer's fallback has taken its clients before this. `accepted_socket` is
// the connection the listener accepted when `accepted` does not wrap it (a gRPC call).
conn::Task<void> HandleConn(conn::ConnPtr accepted, std::shared_ptr<const Shared> shared,
                            conn::ConnPtr accepted_socket = nullptr) {
  conn::ConnPtr stream =
      shared->cipher ? shared->cipher->ServerStreamConn(accepted, shared->salts) : accepted;
  Result<std::string> key = co_await transport::trojan::ReadKey(*stream);
  auto user = key ? shared->keys.find(*key) : shared->keys.end();
  if (user == shared->keys.end()) {
    co_await sockets::DiscardRefused(accepted);
    co_return;
  }
  Result<transport::trojan::Request> request =
      co_await transport::trojan::ReadRequestAfterKey(*stream);
  if (!request) {
    co_await sockets::DiscardRefused(accepted);
    co_return;
  }
  component::listen::EndHandshake(accepted_socket ? *accepted_socket : *accepted);
  const Additions extra = {adapter::inbound::WithInUser(user->second)};
  if (request->command == transport::trojan::kCommandMux) {
    auto serving = ServeMuxSession(std::move(stream), shared, extra);
    co_await std::move(serving);
    co_return;
  }
  // Connect and UDP requests are served as inside a session; anything else closes the stream.
  auto serving = ServeRequest(*request, std::move(stream), std::move(shared), extra);
  co_await std::move(serving);
}

}  // namespace

Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, TrojanServer config) {
  auto shared = std::make_shared<Shared>();
  for (const TrojanUser& u : config.Users)
    shared->keys[transport::trojan::Key(u.Password)] = u.Username;
  if (config.TrojanSSOption.Enabled) {
    if (config.TrojanSSOption.Password.empty()) return Error::New("empty password");
    const std::string method =
        config.TrojanSSOption.Method.empty() ? "AES-128-GCM" : config.TrojanSSOption.Method;
    auto cipher =
        transport::shadowsocks::core::PickCipher(method, {}, config.TrojanSSOption.Password);
    if (!cipher) return cipher.error();
    shared->cipher = *cipher;
    shared->salts = std::make_shared<transport::shadowsocks::shadowaead::SaltFilter>();
  }
  auto made =
      sockets::NewMuxOptionHandler(start, constant::TROJAN, "DEFAULT-TROJAN", config.MuxOption);
  if (!made) return made.error();
  shared->handler = *made;

  const bool insecure = !shared->cipher && !config.AllowInsecure;
  return webfront::ListenWithStreamLayer(start, config, std::shared_ptr<const Shared>(shared),
                                         &HandleConn, insecure ? kErrInsecure : Error{});
}

void to_json(Json& j, const TrojanUser& u) {
  j = Json{{"Username", u.Username}, {"Password", u.Password}};
}

std::string SettingsText(const TrojanServer& c) {
  Json j = {{"Enable", c.Enable}, {"Listen", c.Listen}, {"Users", c.Users}};
  config::TransportKeysToJson(c, j);
  j["AllowInsecure"] = c.AllowInsecure;
  config::StreamLayersToJson(c, j);
  j["TrojanSSOption"] = {{"Enabled", c.TrojanSSOption.Enabled},
                         {"Method", c.TrojanSSOption.Method},
                         {"Password", c.TrojanSSOption.Password}};
  return j.dump();
}

}  // namespace tarsel::listener::trojan
