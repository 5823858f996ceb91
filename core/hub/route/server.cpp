#include "hub/route/server.h"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "adapter/inbound/named_pipe.h"
#include "common/net/conn/connection_places.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/keypair.h"
#include "component/httpserver/server.h"
#include "component/listen/listen_config.h"
#include "component/listen/run_on.h"
#include "component/listen/tcp_server.h"
#include "component/tls/server_config.h"
#include "constant/path.h"
#include "hub/executor/runtime.h"
#include "hub/route/auth.h"
#include "hub/route/endpoint_address.h"
#include "hub/route/pipe_listener.h"
#include "hub/route/routes.h"
#include "log/log.h"

namespace tarsel::hub::route {

namespace asio = boost::asio;
namespace nc = common::net::conn;

namespace {

std::mutex ui_mu;
std::string ui_path;

std::string UIPath() {
  std::lock_guard lock(ui_mu);
  return ui_path;
}

// A connection that keeps its place's lease for its life.
nc::ConnPtr Placed(nc::TcpConn* conn, std::shared_ptr<void> lease) {
  return nc::ConnPtr(conn, [lease = std::move(lease)](nc::TcpConn* c) mutable {
    delete c;
    lease.reset();
  });
}

// Accepts on a unix-domain socket. The accepted descriptor is carried by the engine's stream
// connection, whose reads and writes do not depend on the address family.
class LocalListener final : public nc::Listener {
 public:
  LocalListener(asio::local::stream_protocol::acceptor acceptor, std::string path)
      : acceptor_(std::move(acceptor)), path_(std::move(path)) {}
  nc::Executor get_executor() override { return acceptor_.get_executor(); }
  nc::Task<Result<nc::ConnPtr>> Accept() override {
    asio::local::stream_protocol::socket socket(acceptor_.get_executor());
    boost::system::error_code ec;
    co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Errorf("accept unix %s: %s", path_, ec.message());
    const int fd = socket.release(ec);
    if (ec) co_return Errorf("accept unix %s: %s", path_, ec.message());
    nc::ConnectionPlace place = nc::PlaceConnection(acceptor_.get_executor());
    asio::ip::tcp::socket stream(asio::make_strand(place.executor));
    stream.assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      co_return Errorf("accept unix %s: %s", path_, ec.message());
    }
    co_return Placed(new nc::TcpConn(std::move(stream)), std::move(place.lease));
  }
  Error Close() override {
    boost::system::error_code ec;
    acceptor_.close(ec);
    return {};
  }
  nc::Addr LocalAddr() override { return {}; }

 private:
  asio::local::stream_protocol::acceptor acceptor_;
  std::string path_;
};

// One endpoint's HTTP server: its listening socket and the connections it serves, which
// closing it closes too (except those a WebSocket stream took over). A TCP endpoint accepts
// through the listener sockets' TcpServer, which pauses after a failed accept; the unix socket
// and the pipe have accept loops of their own.
class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  HttpServer(std::shared_ptr<component::listen::TcpServer> tcp,
             std::shared_ptr<const Router> routes, component::tls::ServerContextPtr tls,
             std::string serve_error)
      : tcp_(std::move(tcp)),
        routes_(std::move(routes)),
        tls_(std::move(tls)),
        serve_error_(std::move(serve_error)) {}
  HttpServer(nc::ListenerPtr listener, std::shared_ptr<const Router> routes,
             component::tls::ServerContextPtr tls, std::string serve_error)
      : listener_(std::move(listener)),
        routes_(std::move(routes)),
        tls_(std::move(tls)),
        serve_error_(std::move(serve_error)) {}

  void Start() {
    if (tcp_) {
      tcp_->Start([self = shared_from_this()](nc::ConnPtr conn) { Admit(self, conn); });
      return;
    }
    asio::co_spawn(listener_->get_executor(), AcceptLoop(shared_from_this()), asio::detached);
  }

  // Returns once the listener is closed: the next server of the endpoint binds the same
  // address at once, and a listener still open would make that bind fail.
  void Close() {
    std::set<nc::ConnPtr> open;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      open.swap(conns_);
    }
    // The listener and its connections belong to their executors: closed there.
    if (tcp_) {
      tcp_->Close();
      log::Errorln(serve_error_, std::string("http: Server closed"));
    } else {
      component::listen::RunOn(asio::make_strand(listener_->get_executor()),
                               [this] { listener_->Close(); });
    }
    for (const nc::ConnPtr& conn : open)
      asio::post(conn->get_executor(), [conn] { conn->Close(); });
  }

 private:
  struct Served {
    nc::ConnPtr conn;
    bool released = false;
  };

  static nc::Task<void> AcceptLoop(std::shared_ptr<HttpServer> self) {
    for (;;) {
      Result<nc::ConnPtr> conn = co_await self->listener_->Accept();
      if (!conn.ok()) {
        bool closed;
        {
          std::lock_guard lock(self->mu_);
          closed = self->closed_;
        }
        log::Errorln(self->serve_error_,
                     closed ? std::string("http: Server closed") : conn.error().text());
        co_return;
      }
      Admit(self, *conn);
    }
  }

  // Serves an accepted connection, or closes it when the server is closed.
  static void Admit(const std::shared_ptr<HttpServer>& self, const nc::ConnPtr& conn) {
    {
      std::lock_guard lock(self->mu_);
      if (self->closed_) {
        conn->Close();
        return;
      }
      self->conns_.insert(conn);
    }
    asio::co_spawn(conn->get_executor(), ServeOne(self, conn), asio::detached);
  }

  static nc::Task<void> ServeOne(std::shared_ptr<HttpServer> self, nc::ConnPtr conn) {
    auto served = std::make_shared<Served>(Served{conn});
    std::weak_ptr<HttpServer> weak = self;
    component::http2::Handler handler = [routes = self->routes_, weak, served](
                                            component::http2::ServerRequest& raw,
                                            ResponseWriter& w) -> nc::Task<void> {
      Request r(raw);
      SplitTarget(raw.path, r.path, r.raw_query);
      r.released = [weak, served] {
        served->released = true;
        if (auto server = weak.lock()) server->Forget(served->conn);
      };
      co_await routes->Serve(r, w);
    };
    nc::ConnPtr stream = conn;
    if (self->tls_) {
      auto tls = component::tls::Server(conn, self->tls_);
      // The await stays out of || (g++ 12 miscompiles co_await inside && and ?:).
      bool failed = !tls.ok();
      if (!failed) failed = static_cast<bool>(co_await (*tls)->HandshakeContext(nullptr));
      if (failed) {
        conn->Close();
        self->Forget(conn);
        co_return;
      }
      stream = *tls;
    }
    static const component::httpserver::ServerOptions kOptions{};
    co_await component::httpserver::ServeConn(stream, handler, kOptions);
    if (!served->released) {
      conn->Close();
      self->Forget(conn);
    }
  }

  void Forget(const nc::ConnPtr& conn) {
    std::lock_guard lock(mu_);
    conns_.erase(conn);
  }

  std::shared_ptr<component::listen::TcpServer> tcp_;  // a TCP endpoint's socket
  nc::ListenerPtr listener_;                           // else the unix socket's or the pipe's
  std::shared_ptr<const Router> routes_;
  component::tls::ServerContextPtr tls_;
  std::string serve_error_;
  std::mutex mu_;
  bool closed_ = false;
  std::set<nc::ConnPtr> conns_;
};

// One endpoint kind: its running server and the order of re-creations.
struct Slot {
  std::mutex mu;
  std::shared_ptr<HttpServer> server;
  uint64_t latest = 0;  // the newest re-creation asked for
};

Slot tcp_slot, tls_slot, unix_slot, pipe_slot;

// The routes of the local socket and the pipe, which never ask for the secret.
std::shared_ptr<const Router> LocalRoutesFor(const Config& cfg) {
  return router(cfg.IsDebug, "", cfg.DohServer, cfg.Cors);
}

// Listens on a TCP address of the controller: an empty host is the loopback, and an address
// beyond the loopback needs a secret.
// The controller's own clients are not counted among the proxy listeners' connections.
Result<std::shared_ptr<component::listen::TcpServer>> ListenTCP(const std::string& addr,
                                                                const Config& cfg) {
  Result<std::string> bind = ControllerBindAddress(addr, cfg.Secret);
  if (!bind.ok()) return bind.error();
  component::listen::ListenConfig lc;
  lc.SetRouteMark(static_cast<int>(cfg.RoutingMark));
  using component::listen::TcpServer;
  return TcpServer::Bind(hub::executor::EngineExecutor(), lc, *bind, TcpServer::Opening::kData,
                         TcpServer::Counting::kUncounted);
}

bool IsLoopback(const nc::Addr& addr) {
  return addr.IsIP() && addr.IP().is_loopback();
}

// The routes of a TCP or TLS endpoint, bound to `bound`.
std::shared_ptr<const Router> TcpRoutesFor(const Config& cfg, const nc::Addr& bound) {
  return router(cfg.IsDebug, cfg.Secret, cfg.DohServer, cfg.Cors, !IsLoopback(bound), true);
}

std::shared_ptr<HttpServer> start(const Config& cfg) {
  auto l = ListenTCP(cfg.Addr, cfg);
  if (!l.ok()) {
    log::Errorln("External controller listen error: %s", l.error().text());
    return nullptr;
  }
  log::Infoln("RESTful API listening at: %s", (*l)->LocalAddr().String());
  return std::make_shared<HttpServer>(*l, TcpRoutesFor(cfg, (*l)->LocalAddr()), nullptr,
                                      "External controller serve error: %s");
}

component::tls::ClientAuthType ClientAuth(const Config& cfg) {
  using component::tls::ClientAuthType;
  const std::string& t = cfg.ClientAuthType;
  ClientAuthType mode = ClientAuthType::NoClientCert;
  if (t == "request") mode = ClientAuthType::RequestClientCert;
  if (t == "require-any") mode = ClientAuthType::RequireAnyClientCert;
  if (t == "verify-if-given") mode = ClientAuthType::VerifyClientCertIfGiven;
  if (t == "require-and-verify") mode = ClientAuthType::RequireAndVerifyClientCert;
  if (!cfg.ClientAuthCert.empty() && mode == ClientAuthType::NoClientCert)
    mode = ClientAuthType::RequireAndVerifyClientCert;
  return mode;
}

std::shared_ptr<HttpServer> startTLS(const Config& cfg) {
  constexpr std::string_view kListenError = "External controller tls listen error: %s";
  auto loader = component::ca::NewTLSKeyPairLoader(cfg.Certificate, cfg.PrivateKey);
  if (!loader.ok()) {
    log::Errorln(kListenError, loader.error().text());
    return nullptr;
  }
  auto l = ListenTCP(cfg.TLSAddr, cfg);
  if (!l.ok()) {
    log::Errorln(kListenError, l.error().text());
    return nullptr;
  }
  log::Infoln("RESTful API tls listening at: %s", (*l)->LocalAddr().String());
  component::tls::ServerConfig tls;
  tls.Certificate = *loader;
  tls.NextProtos = {"h2", "http/1.1"};
  tls.ClientAuth = ClientAuth(cfg);
  using component::tls::ClientAuthType;
  if (tls.ClientAuth == ClientAuthType::VerifyClientCertIfGiven ||
      tls.ClientAuth == ClientAuthType::RequireAndVerifyClientCert) {
    auto roots = component::ca::LoadCertificates(cfg.ClientAuthCert);
    if (!roots.ok()) {
      log::Errorln(kListenError, roots.error().text());
      (*l)->Close();
      return nullptr;
    }
    tls.ClientCAs = *roots;
  }
  if (!cfg.EchKey.empty()) {
    // The TLS server (OpenSSL 3.0) has no Encrypted Client Hello.
    log::Errorln("External controller tls serve error: %s",
                 std::string("encrypted client hello keys are not supported"));
    (*l)->Close();
    return nullptr;
  }
  auto context = component::tls::ServerContext::New(std::move(tls));
  if (!context.ok()) {
    log::Errorln(kListenError, context.error().text());
    (*l)->Close();
    return nullptr;
  }
  return std::make_shared<HttpServer>(*l, TcpRoutesFor(cfg, (*l)->LocalAddr()), *context,
                                      "External controller tls serve error: %s");
}

std::shared_ptr<HttpServer> startUnix(const Config& cfg) {
  constexpr std::string_view kListenError = "External controller unix listen error: %s";
  const std::string path = constant::GetPath().Resolve(cfg.UnixAddr);
  std::error_code fs_ec;
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, fs_ec)) {
    std::filesystem::create_directories(dir, fs_ec);
    if (fs_ec) {
      log::Errorln(kListenError, Sprintf("mkdir %s: %s", dir.string(), fs_ec.message()));
      return nullptr;
    }
  }
  std::filesystem::remove(path, fs_ec);
  boost::system::error_code ec;
  asio::local::stream_protocol::acceptor acceptor(hub::executor::EngineExecutor());
  if (!acceptor.open(asio::local::stream_protocol(), ec))
    acceptor.bind(asio::local::stream_protocol::endpoint(path), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::Errorln(kListenError, Sprintf("listen unix %s: %s", path, ec.message()));
    return nullptr;
  }
  // Only the user running the engine: this endpoint never asks for the secret.
  ::chmod(path.c_str(), 0600);
  log::Infoln("RESTful API unix listening at: %s", path);
  return std::make_shared<HttpServer>(std::make_shared<LocalListener>(std::move(acceptor), path),
                                      LocalRoutesFor(cfg), nullptr,
                                      "External controller unix serve error: %s");
}

std::shared_ptr<HttpServer> startPipe(const Config& cfg) {
  static constexpr std::string_view kPrefix = R"(\\.\pipe\)";
  if (!std::string_view(cfg.PipeAddr).starts_with(kPrefix)) {
    log::Errorln("External controller pipe listen error: windows namedpipe must start with %q",
                 std::string(kPrefix));
    return nullptr;
  }
  // The pipe's descriptor: LISTEN_NAMEDPIPE_SDDL when set, else owner, SYSTEM and
  // Administrators only.
  auto pipe = adapter::inbound::ListenNamedPipe(cfg.PipeAddr);
  if (!pipe.ok()) {
    log::Errorln("External controller pipe listen error: %s", pipe.error().text());
    return nullptr;
  }
  log::Infoln("RESTful API pipe listening at: %s", cfg.PipeAddr);
  return std::make_shared<HttpServer>(NewPipeListener(*pipe, hub::executor::EngineExecutor()),
                                      LocalRoutesFor(cfg), nullptr,
                                      "External controller pipe serve error: %s");
}

using Starter = std::shared_ptr<HttpServer> (*)(const Config&);

void Recreate(Slot& slot, const std::string& addr, Starter starter, const Config& cfg,
              uint64_t generation) {
  std::lock_guard lock(slot.mu);
  // A later re-creation already replaced (or will replace) this endpoint.
  if (generation != slot.latest) return;
  if (slot.server) {
    slot.server->Close();
    slot.server.reset();
  }
  if (addr.empty()) return;
  slot.server = starter(cfg);
  if (slot.server) slot.server->Start();
}

}  // namespace

void SetUIPath(std::string path) {
  std::lock_guard lock(ui_mu);
  ui_path = std::move(path);
}

std::shared_ptr<const Router> router(bool is_debug, const std::string& secret,
                                     const std::string& doh_server, const Cors& cors,
                                     bool beyond_loopback, bool tcp) {
  auto r = std::make_shared<Router>();
  if (tcp && secret.empty()) r->RefuseWebPages();
  r->SetCors(CorsPolicy(cors, !secret.empty()));
  if (!secret.empty()) r->SetGuard(authentication(secret));
  helloRoutes(*r);
  streamRoutes(*r);
  configRouter(*r);
  proxyRouter(*r);
  groupRouter(*r);
  ruleRouter(*r);
  connectionRouter(*r);
  providerRouters(*r);
  cacheRouter(*r);
  dnsRouter(*r);
  storageRouter(*r);
  restartRouter(*r);
  upgradeRouter(*r);
  if (is_debug) debugRouter(*r);
  if (const std::string ui = UIPath(); !ui.empty()) uiRoutes(*r, ui);
  if (!doh_server.empty() && doh_server.front() == '/')
    dohRoute(*r, doh_server, beyond_loopback && !secret.empty());
  return r;
}

void ReCreateServer(const Config& cfg) {
  struct Kind {
    Slot& slot;
    const std::string& addr;
    Starter starter;
  };
  const Kind kinds[] = {{tcp_slot, cfg.Addr, start},
                        {tls_slot, cfg.TLSAddr, startTLS},
                        {unix_slot, cfg.UnixAddr, startUnix},
                        {pipe_slot, cfg.PipeAddr, startPipe}};
  for (const Kind& kind : kinds) {
    uint64_t generation;
    {
      std::lock_guard lock(kind.slot.mu);
      generation = ++kind.slot.latest;
    }
    std::thread([&slot = kind.slot, addr = kind.addr, starter = kind.starter, cfg, generation] {
      Recreate(slot, addr, starter, cfg, generation);
    }).detach();
  }
}

}  // namespace tarsel::hub::route
