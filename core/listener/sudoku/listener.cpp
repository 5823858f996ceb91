#include "listener/sudoku/listener.h"

#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/net/relay.h"
#include "component/tls/handshake/key_schedule.h"
#include "listener/handler/handler.h"
#include "listener/inner/inner.h"
#include "log/log.h"
#include "transport/socks5/addr.h"
#include "transport/sudoku/crypto/hex.h"
#include "transport/sudoku/early_handshake.h"
#include "transport/sudoku/handshake.h"
#include "transport/sudoku/http_tunnel_server.h"
#include "transport/sudoku/multiplex.h"
#include "transport/sudoku/obfs/sudoku/words.h"
#include "transport/sudoku/uot.h"

namespace tarsel::listener::sudoku {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace proto = transport::sudoku;
using Additions = std::vector<adapter::inbound::Addition>;

namespace {

struct Shared {
  proto::ProtocolConfig config;
  std::string fallback;
  std::shared_ptr<constant::Tunnel> tunnel;
  std::shared_ptr<const handler::ListenerHandler> handler;
  // Set for the HTTP tunnel modes: every connection's first request goes through it.
  std::shared_ptr<proto::TunnelServer> http_tunnel;
};

// The HTTP tunnel modes the listener serves ("auto" serves stream, poll and ws).
bool IsTunnelMode(const std::string& mode) {
  return mode == "stream" || mode == "poll" || mode == "auto" || mode == "ws";
}

// Reaps idle tunnel sessions until the listener stops.
conn::Task<void> ReapTunnelSessions(std::weak_ptr<proto::TunnelServer> weak,
                                    std::shared_ptr<std::atomic<bool>> stopped) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!*stopped) {
    timer.expires_after(std::chrono::seconds(5));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto server = weak.lock();
    if (!server || *stopped) co_return;
    server->ReapIdle();
  }
}

// Hands a refused client to the fallback: first the bytes the handshake took, then the rest of
// its stream, both ways.
conn::Task<void> RelayToFallback(conn::ConnPtr accepted, const proto::SuspiciousError& refused,
                                 std::shared_ptr<const Shared> shared) {
  auto site = co_await inner::HandleTcp(shared->tunnel, shared->fallback, "");
  if (!site) {
    log::Debugln("[Sudoku] fallback %s failed: %v", shared->fallback, site.error());
    accepted->Close();
    co_return;
  }
  conn::ConnPtr fallback = *site;
  if (!refused.recorded.empty()) {
    fallback->SetWriteDeadline(conn::Clock::now() + std::chrono::seconds(3));
    auto w = co_await fallback->Write(refused.recorded);
    if (w.err) {
      fallback->Close();
      accepted->Close();
      co_return;
    }
    fallback->SetWriteDeadline(conn::kNoDeadline);
  }
  co_await common::net::Relay(refused.conn, fallback);
}

// Every stream of a multiplexed session goes to the handler on its own; the first accept
// error (the session ended, or an open without an address) ends the session.
conn::Task<void> ServeMultiplex(conn::ConnPtr carrier, std::string remote,
                                std::shared_ptr<const Shared> shared) {
  auto server = proto::MultiplexServer::Accept(carrier);
  if (!server) {
    log::Warnln("[Sudoku] start multiplex failed from %s: %v", remote, server.error());
    carrier->Close();
    co_return;
  }
  for (;;) {
    auto next = co_await (*server)->AcceptTCP();
    if (!next) {
      log::Debugln("[Sudoku] multiplex session from %s ended: %v", remote, next.error());
      break;
    }
    auto target = transport::socks5::ParseAddr(next->second);
    if (!target) {
      log::Warnln("[Sudoku] invalid multiplex target from %s: %q", remote, next->second);
      next->first->Close();
      continue;
    }
    shared->handler->HandleSocket(target->view(), next->first);
  }
  (*server)->Close();
}

conn::Task<void> ServeConn(conn::ConnPtr accepted, std::shared_ptr<const Shared> shared) {
  const std::string remote = accepted->RemoteAddr().String();
  log::Debugln("[Sudoku] accepted %s", remote);
  const proto::ProtocolConfig* config = &shared->config;
  proto::ProtocolConfig tunnel_config;
  if (shared->http_tunnel) {
    auto handling = shared->http_tunnel->HandleConn(accepted);
    proto::TunnelHandleResult handled = co_await std::move(handling);
    if (handled.handling == proto::TunnelHandling::kDone) {
      if (handled.err)
        log::Debugln("[Sudoku] http tunnel request from %s: %v", remote, handled.err);
      co_return;
    }
    if (handled.rejected) {
      // Replayed from its first byte: the fallback sees the request as it came.
      proto::SuspiciousError refused{Errorf("rejected tunnel request"), handled.conn, {}};
      auto relaying = RelayToFallback(handled.conn, refused, shared);
      co_await std::move(relaying);
      co_return;
    }
    accepted = handled.conn;
    if (handled.handling == proto::TunnelHandling::kStartTunnel) {
      tunnel_config = shared->config.TunnelStreamConfig();
      config = &tunnel_config;
    }
  }
  auto hs = co_await proto::ServerHandshake(accepted, *config);
  if (hs.err) {
    if (hs.suspicious) {
      log::Warnln("[Sudoku] suspicious handshake from %s: %v", remote, hs.err);
      if (!shared->fallback.empty()) {
        auto relaying = RelayToFallback(accepted, *hs.suspicious, shared);
        co_await std::move(relaying);
        co_return;
      }
    } else {
      log::Debugln("[Sudoku] handshake failed from %s: %v", remote, hs.err);
    }
    accepted->Close();
    co_return;
  }
  auto session = co_await proto::ReadServerSession(*hs.conn);
  if (!session) {
    log::Warnln("[Sudoku] read session failed from %s: %v", remote, session.error());
    hs.conn->Close();
    co_return;
  }
  if (session->type == proto::SessionType::kUoT) {
    // One packet connection is one flow: the tunnel keeps one mapping per session.
    auto pc = std::make_shared<proto::UoTPacketConn>(hs.conn, proto::UoTPacketConn::Side::kServer);
    auto serving = shared->handler->ServePacketConn(pc, hs.conn->RemoteAddr(), {});
    co_await std::move(serving);
    co_return;
  }
  if (session->type == proto::SessionType::kMux) {
    auto serving = ServeMultiplex(hs.conn, remote, shared);
    co_await std::move(serving);
    co_return;
  }
  if (session->type != proto::SessionType::kTCP) {
    log::Warnln("[Sudoku] session kind %d from %s is not supported by this build",
                static_cast<int>(session->type), remote);
    hs.conn->Close();
    co_return;
  }
  auto target = transport::socks5::ParseAddr(session->target);
  if (!target) {
    log::Warnln("[Sudoku] invalid target from %s: %q", remote, session->target);
    hs.conn->Close();
    co_return;
  }
  shared->handler->HandleSocket(target->view(), hs.conn);
}

}  // namespace

std::string SettingsText(const SudokuServer& s) {
  auto digest = component::tls::handshake::Hash(
      EVP_sha256(), {reinterpret_cast<const uint8_t*>(s.Key.data()), s.Key.size()});
  std::string key_digest = "sha256:";
  for (uint8_t b : digest)
    key_digest += Sprintf("%02x", b);
  nlohmann::ordered_json j = {
      {"Enable", s.Enable},
      {"Listen", s.Listen},
      {"Key", key_digest},
      {"AEADMethod", s.AEADMethod},
      {"PaddingMin", s.PaddingMin ? nlohmann::ordered_json(*s.PaddingMin) : nullptr},
      {"PaddingMax", s.PaddingMax ? nlohmann::ordered_json(*s.PaddingMax) : nullptr},
      {"TableType", s.TableType},
      {"HandshakeTimeoutSecond",
       s.HandshakeTimeoutSecond ? nlohmann::ordered_json(*s.HandshakeTimeoutSecond) : nullptr},
      {"EnablePureDownlink",
       s.EnablePureDownlink ? nlohmann::ordered_json(*s.EnablePureDownlink) : nullptr},
      {"CustomTable", s.CustomTable},
      {"CustomTables", s.CustomTables},
      {"DisableHTTPMask", s.DisableHTTPMask},
      {"HTTPMaskMode", s.HTTPMaskMode},
      {"PathRoot", s.PathRoot},
      {"Fallback", s.Fallback},
      {"MuxOption", {{"Padding", s.MuxOption.Padding}}}};
  return j.dump();
}

Result<proto::ProtocolConfig> ServerProtocolConfig(const SudokuServer& s) {
  auto table_type = proto::NormalizeTableType(s.TableType);
  if (!table_type) return table_type.error();
  proto::ProtocolConfig c;
  c.key = s.Key;
  if (!s.AEADMethod.empty()) c.aead_method = s.AEADMethod;
  std::tie(c.padding_min, c.padding_max) = proto::ResolvePadding(s.PaddingMin, s.PaddingMax);
  c.enable_pure_downlink = s.EnablePureDownlink.value_or(true);
  c.handshake_timeout_seconds = s.HandshakeTimeoutSecond.value_or(5);
  c.disable_http_mask = s.DisableHTTPMask;
  c.http_mask_mode = s.HTTPMaskMode;
  c.http_mask_path_root = proto::obfs::sudoku::TrimSpace(s.PathRoot);
  c.multiplex = "";
  auto tables = proto::NewServerTablesWithCustomPatterns(proto::ServerAEADSeed(s.Key), *table_type,
                                                         s.CustomTable, s.CustomTables);
  if (!tables) return tables.error();
  if (tables->size() == 1)
    c.table = tables->front();
  else
    c.tables = *tables;
  // Checked here, once: a listener whose settings every handshake would refuse is no listener.
  if (Error e = c.Validate()) return e;
  return c;
}

Result<std::shared_ptr<Listener>> Listener::New(conn::Executor ex,
                                                const component::listen::ListenConfig& lc,
                                                std::shared_ptr<constant::Tunnel> tunnel,
                                                Additions additions, SudokuServer settings) {
  if (additions.empty()) {
    additions = {adapter::inbound::WithInName("DEFAULT-SUDOKU"),
                 adapter::inbound::WithSpecialRules("")};
  }
  if (Error err = handler::CheckBrutal(settings.MuxOption.Brutal.Enabled)) return err;
  auto config = ServerProtocolConfig(settings);
  if (!config) return config.error();
  settings.Fallback = proto::obfs::sudoku::TrimSpace(settings.Fallback);
  auto shared = std::make_shared<Shared>();
  shared->config = std::move(*config);
  shared->fallback = settings.Fallback;
  shared->tunnel = tunnel;
  shared->handler = std::make_shared<const handler::ListenerHandler>(
      tunnel, constant::SUDOKU, additions, handler::MuxOptions{settings.MuxOption.Padding});
  const std::string mode = proto::obfs::sudoku::TrimLower(shared->config.http_mask_mode);
  if (!shared->config.disable_http_mask && IsTunnelMode(mode)) {
    proto::TunnelServerOptions options;
    options.mode = mode;
    options.path_root = shared->config.http_mask_path_root;
    options.auth_key = settings.Key;
    options.pass_through_on_reject = !settings.Fallback.empty();
    options.early_handshake = proto::ServerEarlyHandshake(shared->config);
    auto server = proto::TunnelServer::New(std::move(options));
    if (!server) return server.error();
    shared->http_tunnel = *server;
  }

  std::shared_ptr<Listener> l(new Listener(settings));
  std::shared_ptr<const Shared> frozen = shared;
  auto on_accept = [frozen](conn::ConnPtr c) {
    auto cex = c->get_executor();
    asio::co_spawn(cex, ServeConn(std::move(c), frozen), asio::detached);
  };
  auto tcp = component::listen::TcpServer::Listen(ex, lc, settings.Listen, std::move(on_accept));
  if (!tcp) return tcp.error();
  l->tcp_ = *tcp;
  if (shared->http_tunnel) {
    asio::co_spawn(ex, ReapTunnelSessions(shared->http_tunnel, l->stopped_), asio::detached);
  }
  // Without encryption the stream is readable by anyone on the path: such a listener serves
  // this machine only. The bound address is checked, so names and wildcards count as what they
  // became.
  if (shared->config.aead_method == "none") {
    conn::Addr bound = l->tcp_->LocalAddr();
    if (!bound.IsIP() || !bound.IP().is_loopback()) {
      l->Close();
      return Errorf("aead-method none does not encrypt: listen on loopback only, not %s",
                    settings.Listen);
    }
    log::Warnln("[Sudoku] %s: aead-method none does not encrypt; serving loopback only",
                bound.String());
  }
  return l;
}

Listener::~Listener() {
  Close();
}

std::vector<conn::Addr> Listener::AddrList() const {
  if (!tcp_) return {};
  return {tcp_->LocalAddr()};
}

Error Listener::Close() {
  *stopped_ = true;
  if (!tcp_) return {};
  return tcp_->Close();
}

}  // namespace tarsel::listener::sudoku
