#include "transport/sudoku/http_tunnel_server.h"

#include <boost/algorithm/string/case_conv.hpp>

#include "common/convert/base64.h"
#include "transport/sudoku/directional_conn.h"
#include "transport/sudoku/early_handshake_conn.h"
#include "transport/sudoku/http_tunnel_request.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

namespace httpmask = obfs::httpmask;
using obfs::sudoku::TrimLower;

namespace {

// How long the first request of a connection may take to arrive.
constexpr auto kFirstRequestTimeout = std::chrono::seconds(15);
// How long a connection kept open after an answer waits for the next request: longer than a
// client keeps an idle connection for reuse, so that the client is the one to give it up.
constexpr auto kKeptAliveIdleTimeout = std::chrono::seconds(45);

// HTTP/1.1 keeps a connection unless the request says "close"; HTTP/1.0 closes it.
bool AllowsKeepAlive(const httpmask::RequestHead& head) {
  return TrimLower(head.proto) == "http/1.1" &&
         TrimLower(head.Header("connection")).find("close") == std::string::npos;
}

bool LooksLikeWebSocketUpgrade(const httpmask::RequestHead& head) {
  return TrimLower(head.Header("upgrade")).find("websocket") != std::string::npos &&
         TrimLower(head.Header("connection")).find("upgrade") != std::string::npos;
}

TunnelHandleResult PassThrough(conn::ConnPtr c, std::vector<uint8_t> replay, bool rejected) {
  return {TunnelHandling::kPassThrough,
          std::make_shared<PreBufferedConn>(std::move(c), std::move(replay)),
          rejected,
          {}};
}

std::string SourceOf(conn::Conn& c) {
  conn::Addr remote = c.RemoteAddr();
  return remote.IsIP() ? remote.IP().to_string() : remote.String();
}

}  // namespace

Result<std::shared_ptr<TunnelServer>> TunnelServer::New(TunnelServerOptions options) {
  auto auth = httpmask::TunnelAuth::New(options.auth_key, std::chrono::seconds(0));
  // Without a key every stranger could open tunnels: refuse rather than serve unauthenticated.
  if (!auth) return Errorf("sudoku http tunnel: the tunnel key is empty");
  options.mode = TrimLower(options.mode);
  options.path_root = httpmask::NormalizePathRoot(options.path_root);
  if (options.pull_read_timeout <= conn::Clock::duration::zero())
    options.pull_read_timeout = std::chrono::seconds(10);
  if (options.session_ttl <= conn::Clock::duration::zero())
    options.session_ttl = std::chrono::seconds(120);
  std::shared_ptr<TunnelServer> server(new TunnelServer(std::move(options)));
  server->auth_ = std::move(auth);
  return server;
}

conn::Task<TunnelHandleResult> TunnelServer::HandleConn(conn::ConnPtr c) {
  if (!c) co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, Errorf("nil conn")};
  c->SetReadDeadline(conn::Clock::now() + kFirstRequestTimeout);
  Request req{
      c,     std::make_unique<common::net::BufferedReader>(c.get(), httpmask::kHeadReaderSize),
      {},    {},
      {},    SourceOf(*c),
      false, false};
  auto first = co_await req.reader->Peek(4);
  std::vector<uint8_t> first_bytes(first.bytes.begin(), first.bytes.end());
  if (first_bytes.empty()) {
    c->SetReadDeadline(conn::kNoDeadline);
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, first.err};
  }
  if (first_bytes.size() < 4 || !httpmask::LooksLikeHTTPRequestStart(first_bytes)) {
    c->SetReadDeadline(conn::kNoDeadline);
    auto held = req.reader->BufferedBytes();
    co_return PassThrough(c, {held.begin(), held.end()}, false);
  }
  auto read = co_await httpmask::ReadRequestHead(*req.reader);
  c->SetReadDeadline(conn::kNoDeadline);
  // Every byte taken so far, then what the reader holds behind it, is what a replay owes.
  req.replay = std::move(read.recorded);
  auto held = req.reader->BufferedBytes();
  req.replay.insert(req.replay.end(), held.begin(), held.end());
  if (read.err) co_return PassThrough(c, std::move(req.replay), false);
  req.head = std::move(read.head);
  for (;;) {
    req.keep_alive = AllowsKeepAlive(req.head);
    auto dispatched = Dispatch(req);
    TunnelHandleResult result = co_await std::move(dispatched);
    if (!req.kept_alive) co_return result;
    // An answered upload left the connection open: the client's next request may follow.
    req.kept_alive = false;
    c->SetReadDeadline(conn::Clock::now() + kKeptAliveIdleTimeout);
    auto next = co_await httpmask::ReadRequestHead(*req.reader);
    c->SetReadDeadline(conn::kNoDeadline);
    if (next.err) {
      c->Close();
      co_return TunnelHandleResult{};
    }
    req.replay = std::move(next.recorded);
    auto ahead = req.reader->BufferedBytes();
    req.replay.insert(req.replay.end(), ahead.begin(), ahead.end());
    req.head = std::move(next.head);
    req.target = {};
  }
}

conn::Task<TunnelHandleResult> TunnelServer::Dispatch(Request& req) {
  std::string tunnel = TrimLower(req.head.Header("x-sudoku-tunnel"));
  if (LooksLikeWebSocketUpgrade(req.head)) tunnel = "ws";
  // No tunnel request: the ordinary Sudoku path (or its fallback) takes the connection.
  if (tunnel.empty()) co_return PassThrough(req.c, std::move(req.replay), false);
  const std::string& mode = options_.mode;
  const bool serves_all = mode == "auto";
  if (tunnel == "poll" && (mode == "poll" || serves_all)) {
    auto handled = HandleSessionRequest(req, true);
    co_return co_await std::move(handled);
  }
  if (tunnel == "ws" && (mode == "ws" || serves_all)) {
    auto handled = HandleWebSocket(req);
    co_return co_await std::move(handled);
  }
  if (tunnel == "stream" && (mode == "stream" || serves_all)) {
    auto handled = HandleSessionRequest(req, false);
    co_return co_await std::move(handled);
  }
  auto refused = Reject(req, 404, "not found");
  co_return co_await std::move(refused);
}

conn::Task<TunnelHandleResult> TunnelServer::HandleSessionRequest(Request& req, bool poll) {
  auto target = httpmask::ParseRequestTarget(req.head.target);
  if (!target) {
    auto refused = Reject(req, 400, "bad request");
    co_return co_await std::move(refused);
  }
  auto path = httpmask::StripPathRoot(options_.path_root, target->path);
  if (!path || !httpmask::IsMaskPath(*path)) {
    auto refused = Reject(req, 404, "not found");
    co_return co_await std::move(refused);
  }
  const std::string token(target->Query("token"));
  const std::string method = boost::algorithm::to_upper_copy(req.head.method);
  const bool upload = method == "POST" && *path == "/api/v1/upload";
  const bool has_session = !token.empty() && HasSession(token);

  if (!poll && method == "POST" && (token.empty() || !upload)) {
    auto streaming = SingleRequestStream(req);
    co_return co_await std::move(streaming);
  }
  if (method == "GET" && *path == "/session" && token.empty()) {
    auto early = common::convert::DecodeBase64(common::convert::kRawURLEncoding,
                                               obfs::sudoku::TrimSpace(target->Query("ed")));
    if (!early) {
      auto refused = Reject(req, 400, "bad request");
      co_return co_await std::move(refused);
    }
    auto authorizing = Authorize(req, std::vector<uint8_t>(early->begin(), early->end()));
    co_return co_await std::move(authorizing);
  }
  // A stream pull needs a token; a poll pull takes any, also an empty one.
  if (method == "GET" && *path == "/stream" && (poll || !token.empty())) {
    if (options_.pass_through_on_reject && !has_session) {
      auto refused = Reject(req, 404, "not found");
      co_return co_await std::move(refused);
    }
    req.target = std::move(*target);
    auto pulling = Pull(req, token, poll);
    co_return co_await std::move(pulling);
  }
  if (!upload) {
    auto refused = Reject(req, 400, "bad request");
    co_return co_await std::move(refused);
  }
  if (token.empty()) {
    auto refused = Reject(req, 400, "missing token");
    co_return co_await std::move(refused);
  }
  // "close" is tested before "fin", and both before an upload that also carries "seq".
  if (target->Flag("close")) {
    CloseSession(token);
    auto answered = Answer(req, 200);
    co_return co_await std::move(answered);
  }
  if (target->Flag("fin")) {
    CloseUplink(token);
    auto answered = Answer(req, 200);
    co_return co_await std::move(answered);
  }
  if (options_.pass_through_on_reject && !has_session) {
    auto refused = Reject(req, 404, "not found");
    co_return co_await std::move(refused);
  }
  auto seq = httpmask::ParseUploadSequence(obfs::sudoku::TrimSpace(target->Query("seq")));
  if (!seq) {
    auto refused = Reject(req, 400, "bad request");
    co_return co_await std::move(refused);
  }
  auto pushing = Push(req, token, *seq, poll);
  co_return co_await std::move(pushing);
}

conn::Task<TunnelHandleResult> TunnelServer::Answer(Request& req, int status,
                                                    std::string_view text) {
  std::string answer = httpmask::SimpleResponse(status, text);
  // The connection closes either way: a failed answer changes nothing.
  auto written =
      co_await req.c->Write({reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
  (void)written;
  req.c->Close();
  co_return TunnelHandleResult{};
}

conn::Task<TunnelHandleResult> TunnelServer::AnswerTaken(Request& req) {
  if (!req.keep_alive) {
    auto answered = Answer(req, 200);
    co_return co_await std::move(answered);
  }
  std::string answer = httpmask::SimpleResponse(200, {}, true);
  auto written =
      co_await req.c->Write({reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
  if (written.err) {
    req.c->Close();
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, written.err};
  }
  req.kept_alive = true;
  co_return TunnelHandleResult{};
}

Result<conn::ConnPtr> TunnelServer::WrapEarly(const PreparedEarlyHandshake& prepared,
                                              conn::ConnPtr end) {
  if (!prepared.wrap) return end;
  auto wrapped = prepared.wrap(end);
  if (!wrapped) return wrapped.error();
  if (!*wrapped) return end;
  return conn::ConnPtr(std::make_shared<EarlyHandshakeConn>(*wrapped, prepared.user_hash));
}

conn::Task<TunnelHandleResult> TunnelServer::Reject(Request& req, int status,
                                                    std::string_view text) {
  if (options_.pass_through_on_reject) co_return PassThrough(req.c, std::move(req.replay), true);
  auto answered = Answer(req, status, text);
  co_return co_await std::move(answered);
}

}  // namespace tarsel::transport::sudoku
