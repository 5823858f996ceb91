#include "listener/shadowsocks/listener.h"

#include <functional>

#include <boost/algorithm/string/split.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "common/sockopt/sockopt.h"
#include "component/listen/inbound_connections.h"
#include "listener/handler/handler.h"
#include "listener/security/layer_user.h"
#include "listener/security/security.h"
#include "listener/shadowsocks/cipher_choice.h"
#include "listener/sockets/proxy_listener.h"
#include "listener/sockets/refused_client.h"
#include "log/log.h"
#include "transport/kcptun/server.h"
#include "transport/shadowsocks/ss2022/stream_conn.h"
#include "transport/simple-obfs/http_obfs_server.h"
#include "transport/simple-obfs/tls_obfs.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::listener::shadowsocks {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using transport::shadowsocks::core::CipherPtr;

namespace {

std::vector<std::string> SplitListen(const std::string& listen) {
  std::vector<std::string> items;
  boost::algorithm::split(items, listen, [](char c) { return c == ','; });
  return items;
}

bool IsLoopback(const std::string& hostport) {
  const auto colon = hostport.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = hostport.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  return !ec && ip.is_loopback();
}

// Wraps each accepted stream before the cipher sees it (the simple-obfs server side), or null.
using StreamWrapper = std::function<conn::ConnPtr(conn::ConnPtr)>;

// The layers are checked in the order the entry documents them; a switched-on layer that this
// build cannot serve fails instead of serving plain Shadowsocks in its place. ShadowTLS or JLS
// becomes `camouflage`, reaching its real sites through `tunnel`.
Error CheckLayers(const config::ShadowsocksServer& c, StreamWrapper* obfs,
                  const std::shared_ptr<constant::Tunnel>& tunnel, security::Layer* camouflage) {
  std::vector<std::string> security;
  if (c.ShadowTLS.Enable) security.push_back("shadow-tls");
  if (c.ResTLS.Enable) security.push_back("res-tls");
  if (c.JLSConfig.Enable) security.push_back("jls");
  if (security.size() > 1) {
    std::string names = security[0];
    for (size_t i = 1; i < security.size(); ++i)
      names += ", " + security[i];
    return Errorf("security modes are mutually exclusive: %s", names);
  }
  if (c.ShadowTLS.Enable || c.JLSConfig.Enable) {
    security::Settings settings;
    settings.ShadowTLS = c.ShadowTLS.Enable;
    settings.ShadowTLSLayer = c.ShadowTLS;
    settings.JLS = c.JLSConfig.Enable;
    settings.JLSLayer = c.JLSConfig;
    auto layer = security::New(settings, tunnel, security::Modes{.Camouflage = true});
    if (!layer) return layer.error();
    *camouflage = *layer;
  } else if (!security.empty()) {
    return Errorf("%s is not supported by this build", security[0]);
  }
  if (c.SimpleObfs.Enable) {
    if (c.SimpleObfs.Mode == "http") {
      *obfs = transport::simple_obfs::NewHTTPObfsServer;
    } else if (c.SimpleObfs.Mode == "tls") {
      *obfs = transport::simple_obfs::NewTLSObfsServer;
    } else {
      return Errorf("unsupported simple obfs mode: %s", c.SimpleObfs.Mode);
    }
  }
  if (Error err = handler::CheckBrutal(c.MuxOption.Brutal.Enabled)) return err;
  return {};
}

// One accepted stream: the target address opens the decrypted stream. The accept counted the
// connection as one in its handshake, so the target must arrive within the handshake time-out.
// A client that does not get there (a wrong key, a replayed request, a probe) is held and
// discarded like any refused client; nothing is logged.
conn::Task<void> Serve(conn::ConnPtr accepted, CipherPtr cipher,
                       std::shared_ptr<transport::shadowsocks::shadowaead::SaltFilter> salts,
                       std::shared_ptr<const handler::ListenerHandler> handler,
                       StreamWrapper obfs) {
  conn::ConnPtr layered = obfs ? obfs(accepted) : accepted;
  conn::ConnPtr stream = cipher ? cipher->ServerStreamConn(layered, salts) : layered;
  auto target = co_await transport::socks5::ReadAddr0(*stream);
  if (!target) {
    co_await sockets::DiscardRefused(accepted);
    co_return;
  }
  component::listen::EndHandshake(*accepted);
  // A camouflage layer's user, when one authenticated the client, is the inbound user.
  handler->HandleSocket(target->view(), std::move(stream), security::InUserAdditions(*accepted));
}

// The same for the 2022 methods: a wrong key, a stale timestamp or a replayed request is a
// refused client.
conn::Task<void> Serve2022(conn::ConnPtr accepted,
                           transport::shadowsocks::ss2022::ServicePtr service,
                           std::shared_ptr<const handler::ListenerHandler> handler,
                           StreamWrapper obfs) {
  auto stream = transport::shadowsocks::ss2022::StreamConn::Server(obfs ? obfs(accepted) : accepted,
                                                                   std::move(service));
  auto target = co_await stream->ReadRequest();
  if (!target) {
    co_await sockets::DiscardRefused(accepted);
    co_return;
  }
  component::listen::EndHandshake(*accepted);
  handler->HandleSocket(target->view(), std::move(stream));
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::New(sockets::ListenerStart start,
                                                config::ShadowsocksServer config) {
  sockets::UseDefaultAdditions(start.additions, "DEFAULT-SHADOWSOCKS");
  auto choice = ChooseCipher(config.Cipher, config.Password);
  if (!choice) return choice.error();
  const auto addresses = SplitListen(config.Listen);
  if (choice->open_relay) {
    for (const auto& address : addresses) {
      if (!IsLoopback(address))
        return Errorf("cipher %s does not encrypt: listen on loopback only, not %s", config.Cipher,
                      address);
    }
  }
  StreamWrapper obfs;
  security::Layer camouflage;
  if (Error err = CheckLayers(config, &obfs, start.tunnel, &camouflage)) return err;

  auto handler = std::make_shared<const handler::ListenerHandler>(
      start.tunnel, constant::SHADOWSOCKS, start.additions,
      handler::MuxOptions{config.MuxOption.Padding});
  std::shared_ptr<Listener> l(new Listener(config));
  CipherPtr cipher = choice->cipher;
  auto salts = choice->accepted_salts;
  auto service = choice->service;
  std::shared_ptr<transport::kcptun::Server> kcptun;
  if (config.KcpTun.Enable) kcptun = std::make_shared<transport::kcptun::Server>(config.KcpTun);
  for (const auto& address : addresses) {
    auto on_accept = [cipher, salts, service, handler, obfs](conn::ConnPtr c) {
      auto cex = c->get_executor();
      if (service) {
        asio::co_spawn(cex, Serve2022(std::move(c), service, handler, obfs), asio::detached);
      } else {
        asio::co_spawn(cex, Serve(std::move(c), cipher, salts, handler, obfs), asio::detached);
      }
    };
    if (kcptun) {
      // The socket and all its KCP sessions live on one strand.
      auto strand = asio::make_strand(start.ex);
      auto pc = start.lc.ListenPacket(strand, "udp", address);
      if (!pc) {
        l->Close();
        return pc.error();
      }
      if (Error err = common::sockopt::UDPReuseaddr(**pc))
        log::Warnln("Failed to Reuse UDP Address: %s", err);
      l->kcptun_.push_back(*pc);
      // Ends when the socket closes.
      asio::co_spawn(
          strand,
          [kcptun, pc = *pc, on_accept]() -> conn::Task<void> {
            co_await kcptun->Serve(pc, on_accept);
          },
          asio::detached);
      continue;
    }
    if (config.Udp) {
      auto udp =
          UdpListener::Listen(start.ex, start.lc, address, *choice, start.tunnel, start.additions);
      if (!udp) {
        l->Close();
        return udp.error();
      }
      l->udp_.push_back(*udp);
    }
    auto tcp = component::listen::TcpServer::Listen(
        start.ex, start.lc, address, camouflage.Guard(std::move(on_accept)),
        component::listen::TcpServer::Opening::kHandshake);
    if (!tcp) {
      l->Close();
      return tcp.error();
    }
    l->tcp_.push_back(*tcp);
  }
  return l;
}

Listener::~Listener() {
  Close();
}

std::vector<conn::Addr> Listener::AddrList() const {
  std::vector<conn::Addr> out;
  for (const auto& t : tcp_)
    out.push_back(t->LocalAddr());
  for (const auto& u : udp_)
    out.push_back(u->LocalAddr());
  for (const auto& k : kcptun_)
    out.push_back(k->LocalAddr());
  return out;
}

Error Listener::Close() {
  Error last;
  for (const auto& t : tcp_) {
    if (Error err = t->Close()) last = err;
  }
  for (const auto& u : udp_) {
    if (Error err = u->Close()) last = err;
  }
  for (const auto& k : kcptun_) {
    if (Error err = k->Close()) last = err;
  }
  return last;
}

std::string Listener::Config() const {
  config::Json j = config_;
  return j.dump();
}

}  // namespace tarsel::listener::shadowsocks
