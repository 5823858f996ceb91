#pragma once
// Listener: the receiving half of mekya. Its HTTP handler takes every request of every
// connection (HTTP/1.1, HTTP/2 over TLS or in clear text, from the engine's HTTP server): the
// "X-Session-ID" field names the session, the body's bundles are the client's datagrams, and
// the response streams the server's datagrams back as bundles. The datagrams of all sessions
// reach one mKCP listener, each session as a sender address of its own; the mKCP connections
// it accepts are what Accept gives.
//
// A request is all it takes to open a session, so this build bounds what one listener holds:
// a body above 1 MiB is answered 413, at most 1024 sessions are open (more get 503), and a
// session that saw no request for 60 seconds ends. A response wait of 0 ms is raised to
// 10 ms ("max-write-duration-ms"), where responses would otherwise end as fast as requests
// come.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/listener.h"
#include "component/http2/handler.h"
#include "component/httpserver/server.h"
#include "transport/mekya/config.h"
#include "transport/mkcp/listener.h"

namespace tarsel::transport::mekya {

namespace conn = common::net::conn;

struct ServerLimits {
  size_t max_body = kMaxRequestBody;
  size_t max_sessions = 1024;
  std::chrono::milliseconds session_idle{std::chrono::seconds(60)};
};

class ServerSession;
class SessionsConn;

class Listener final : public conn::Listener, public std::enable_shared_from_this<Listener> {
 public:
  // The mKCP listener runs on `ex`; fails when it cannot start.
  static Result<std::shared_ptr<Listener>> Listen(conn::Executor ex, const Config& cfg,
                                                  ServerLimits limits = {});
  Listener(conn::Executor ex, const Config& cfg, ServerLimits limits);
  ~Listener() override;

  // The handler of every request; it may run on any executor.
  component::http2::Handler Handler();
  // Serves the HTTP of every connection `outer` accepts, on that connection's executor, until
  // `outer` fails; Close closes it too.
  void Serve(conn::ListenerPtr outer, component::httpserver::ServerOptions options = {});

  conn::Executor get_executor() override { return ex_; }
  // The mKCP connections; after Close, "use of closed network connection".
  conn::Task<Result<conn::ConnPtr>> Accept() override;
  Error Close() override;
  conn::Addr LocalAddr() override;

  size_t Sessions();

 private:
  friend class SessionsConn;
  struct Answer {
    int status = 200;
    std::string text;
  };
  conn::Task<void> Handle(component::http2::ServerRequest& req,
                          component::http2::ResponseWriter& w);
  conn::Task<Answer> TakeIn(component::http2::ServerRequest& req,
                            std::shared_ptr<ServerSession>& session);
  Result<std::shared_ptr<ServerSession>> GetSession(const std::string& id,
                                                    const conn::Addr& remote);
  std::shared_ptr<ServerSession> Find(const std::string& addr_text);
  void Remove(const ServerSession& s);
  conn::Task<void> Sweep();
  static conn::Task<void> AcceptLoop(std::shared_ptr<Listener> self, conn::ListenerPtr outer,
                                     component::httpserver::ServerOptions options);

  conn::Executor ex_;
  Config cfg_;
  ServerLimits limits_;
  std::shared_ptr<SessionsConn> pc_;
  std::shared_ptr<mkcp::Listener> mkcp_;
  std::mutex mu_;
  // By session id, and by the sender address text mKCP answers to.
  std::map<std::string, std::shared_ptr<ServerSession>> sessions_;
  std::map<std::string, std::shared_ptr<ServerSession>> by_addr_;
  conn::ListenerPtr outer_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarsel::transport::mekya
