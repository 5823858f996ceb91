#include "transport/sudoku/http_tunnel_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <tuple>

#include "common/convert/base64.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/layer_conn.h"
#include "common/net/conn/on_executor.h"
#include "common/net/deadline/pipe.h"
#include "log/log.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/httpmask/tunnel_readiness.h"
#include "transport/sudoku/obfs/httpmask/tunnel_values.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

namespace asio = boost::asio;
namespace httpmask = obfs::httpmask;
using conn::IoResult;
using conn::Task;

namespace {

// Raw bytes of one upload: poll bodies stay below 128 KiB once encoded. A stream upload may take
// up to the server's 1 MiB, so that one round trip carries whatever the tunnel wrote meanwhile.
constexpr size_t kMaxUploadBytes = 65536;
constexpr size_t kMaxStreamUploadBytes = 1048576;
// Of an authorize answer at most this much is read; other answers are drained up to it.
constexpr size_t kAnswerLimit = 4096;
constexpr size_t kPullBlock = 32768;
// Prepared while a shared client's authorize request is in flight.
constexpr size_t kPreparedPerSession = 3;

bool RetryableStatus(int status) {
  return status == 408 || status == 429 || status >= 500;
}

bool MarksDownlinkEnd(const component::http2::Fields& fields) {
  for (const auto& [name, value] : fields) {
    if (name == "x-sudoku-stream-eof" && obfs::sudoku::TrimSpace(value) == "1") return true;
  }
  return false;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Poll pull bodies: base64 lines, decoded as each one completes.
class PollLineDecoder {
 public:
  // The bytes of the lines `segment` completes; an undecodable line fails the pull.
  Result<std::string> Feed(std::string_view segment) {
    pending_.append(segment);
    std::string out;
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line =
          obfs::sudoku::TrimSpace(std::string_view(pending_).substr(start, nl - start));
      if (line.empty()) continue;
      auto decoded = common::convert::DecodeBase64(common::convert::kStdEncoding, line);
      if (!decoded) return Errorf("sudoku http tunnel: bad poll line: %w", decoded.error());
      out += *decoded;
    }
    pending_.erase(0, start);
    return out;
  }

 private:
  std::string pending_;
};

// The state both directions of one session share; everything runs on the connection's
// executor.
struct Tunnel {
  xhttp::HttpTransportPtr transport;
  // One-shot tunnels close their transport with them; tunnels of a shared client leave it.
  bool owns_transport = true;
  conn::Executor exec;
  TunnelClientOptions options;
  std::string host_field;
  std::string token;
  conn::ConnPtr pump;  // the tunnel's end of the half pipe
  bool closed = false;
  Error failure;
  xhttp::ExchangePtr pull;
  httpmask::TunnelReadiness readiness;
  // Ends with the reason once the tunnel closes or gives up.
  context::ContextPtr ended = std::make_shared<context::Context>(true, conn::kNoDeadline);

  bool Poll() const { return options.mode == "poll"; }

  xhttp::Request NewRequest(std::string method, std::string_view path,
                            std::string raw_query) const {
    xhttp::Request r;
    r.method = std::move(method);
    r.scheme = options.scheme;
    r.host = host_field;
    r.path = httpmask::JoinPathRoot(options.path_root, path);
    r.raw_query = std::move(raw_query);
    auto browser = httpmask::RandomBrowserFields();
    r.header.Set("User-Agent", std::string(browser.user_agent));
    r.header.Set("Accept", std::string(browser.accept));
    r.header.Set("Accept-Language", std::string(browser.accept_language));
    r.header.Set("Cache-Control", "no-cache");
    r.header.Set("Pragma", "no-cache");
    r.header.Set("Connection", "keep-alive");
    r.header.Set("X-Sudoku-Tunnel", options.mode);
    return r;
  }

  // Ends the tunnel for the reader with `err`.
  void Fail(Error err) {
    if (!failure) failure = std::move(err);
    ended->End(failure);
    if (pull) pull->Cancel();
    pump->Close();
    if (owns_transport) transport->Close();
  }
};

// Waits out the retry schedule; false once the server has failed for the whole limit.
class Backoff {
 public:
  explicit Backoff(conn::Clock::duration limit) : limit_(limit) {}
  void Reset() {
    failing_since_.reset();
    attempt_ = 0;
  }
  Task<bool> Wait() {
    auto now = conn::Clock::now();
    if (!failing_since_) failing_since_ = now;
    if (now - *failing_since_ >= limit_) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, TunnelRetryDelay(attempt_++));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return true;
  }

 private:
  conn::Clock::duration limit_;
  std::optional<conn::Clock::time_point> failing_since_;
  int attempt_ = 0;
};

// Cancels an exchange whose answer has not come within a limit, unless disarmed (destroyed)
// first.
class ResponseWatchdog {
 public:
  ResponseWatchdog(conn::Executor ex, xhttp::ExchangePtr exchange, conn::Clock::duration limit)
      : timer_(std::make_shared<asio::steady_timer>(ex, limit)),
        fired_(std::make_shared<bool>(false)) {
    asio::co_spawn(ex, Watch(timer_, std::move(exchange), fired_), asio::detached);
  }
  ~ResponseWatchdog() { timer_->cancel(); }
  bool Fired() const { return *fired_; }

 private:
  static Task<void> Watch(std::shared_ptr<asio::steady_timer> timer, xhttp::ExchangePtr exchange,
                          std::shared_ptr<bool> fired) {
    std::tuple<boost::system::error_code> waited =
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(waited)) co_return;
    *fired = true;
    exchange->Cancel();
  }

  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<bool> fired_;
};

// One request whose answer is a short body: its status after the body was drained.
Task<Result<int>> Ask(Tunnel& t, xhttp::Request req) {
  auto opening = t.transport->Open(std::move(req));
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened.error();
  xhttp::ExchangePtr ex = *opened;
  // A server that took the request and went silent is retried like one that failed.
  ResponseWatchdog watchdog(co_await asio::this_coro::executor, ex, t.options.answer_timeout);
  auto head = co_await ex->Response();
  if (!head) {
    ex->Cancel();
    co_return head.error();
  }
  std::vector<uint8_t> sink(kAnswerLimit);
  for (size_t drained = 0; drained < kAnswerLimit;) {
    auto r = co_await ex->ReadBody(sink);
    drained += r.n;
    if (r.err) break;
  }
  co_return head->status;
}

// Sends one upload until the server took it; the same number on every retry, so the server
// delivers it once.
Task<Error> Upload(Tunnel& t, uint64_t seq, std::span<const uint8_t> data) {
  Backoff backoff(t.options.give_up_after);
  std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
  for (;;) {
    // Sorted by key: "seq" before "token".
    auto req =
        t.NewRequest("POST", "/api/v1/upload", "seq=" + std::to_string(seq) + "&token=" + t.token);
    req.has_body = true;
    req.body = t.Poll() ? httpmask::EncodePollBody(raw) : std::string(raw);
    req.content_length = static_cast<int64_t>(req.body.size());
    req.header.Set("Content-Type", t.Poll() ? "text/plain" : "application/octet-stream");
    auto status = co_await Ask(t, std::move(req));
    if (status && *status == 200) {
      t.readiness.MarkPushReady();
      co_return Error{};
    }
    if (status && !RetryableStatus(*status))
      co_return Errorf("sudoku http tunnel: upload answered %d", *status);
    Error last =
        status ? Errorf("sudoku http tunnel: upload answered %d", *status) : status.error();
    if (t.closed) co_return last;
    if (!co_await backoff.Wait()) co_return last;
  }
}

// Fin or Close; 200, 403, 404 and 410 all mean the session no longer needs it.
Task<void> Control(std::shared_ptr<Tunnel> t, std::string flag) {
  Backoff backoff(t->options.give_up_after);
  for (;;) {
    auto req = t->NewRequest("POST", "/api/v1/upload", "token=" + t->token + "&" + flag + "=1");
    req.has_body = true;
    req.content_length = 0;
    auto status = co_await Ask(*t, std::move(req));
    if (status && !RetryableStatus(*status)) co_return;
    if (!co_await backoff.Wait()) {
      log::Debugln("[Sudoku] http tunnel %s not sent: %v", flag,
                   status ? Errorf("answered %d", *status) : status.error());
      co_return;
    }
  }
}

Task<void> Uplink(std::shared_ptr<Tunnel> t) {
  std::vector<uint8_t> block(t->Poll() ? kMaxUploadBytes : kMaxStreamUploadBytes);
  for (uint64_t seq = 1;; ++seq) {
    auto r = co_await t->pump->Read(block);
    if (r.n > 0) {
      Error err = co_await Upload(*t, seq, {block.data(), r.n});
      if (err) {
        t->Fail(err);
        co_return;
      }
      continue;
    }
    // The writer half-closed (a full close sends Close instead).
    if (!t->closed && !t->failure) co_await Control(t, "fin");
    co_return;
  }
}

Task<void> Downlink(std::shared_ptr<Tunnel> t) {
  Backoff backoff(t->options.give_up_after);
  uint64_t received = 0;
  std::vector<uint8_t> block(kPullBlock);
  while (!t->closed && !t->failure) {
    // The offset tells the server what it may forget and where to resume.
    auto opening = t->transport->Open(
        t->NewRequest("GET", "/stream", "off=" + std::to_string(received) + "&token=" + t->token));
    auto opened = co_await std::move(opening);
    Error err;
    bool ended = false;
    bool progressed = false;
    if (!opened) {
      err = opened.error();
    } else {
      xhttp::ExchangePtr pull = *opened;
      t->pull = pull;
      std::optional<ResponseWatchdog> watchdog(std::in_place, co_await asio::this_coro::executor,
                                               pull, t->options.answer_timeout);
      auto head = co_await pull->Response();
      // The body may idle for the server's pull time-out: only the head is bounded.
      watchdog.reset();
      if (!head) {
        err = head.error();
      } else if (head->status != 200) {
        err = Errorf("sudoku http tunnel: pull answered %d", head->status);
        if (!RetryableStatus(head->status)) {
          t->pull = nullptr;
          t->Fail(err);
          co_return;
        }
      } else {
        t->readiness.MarkPullReady();
        // A front may drop the trailer: a finished downlink is also said in the head.
        ended = MarksDownlinkEnd(head->fields);
        PollLineDecoder lines;
        for (;;) {
          auto r = co_await pull->ReadBody(block);
          if (r.n > 0) {
            std::string_view segment(reinterpret_cast<const char*>(block.data()), r.n);
            std::string decoded;
            if (t->Poll()) {
              auto d = lines.Feed(segment);
              if (!d) {
                err = d.error();
                break;
              }
              decoded = std::move(*d);
              segment = decoded;
            }
            if (!segment.empty()) {
              progressed = true;
              auto w = co_await t->pump->Write(Bytes(segment));
              if (w.err) {
                // The connection was closed: its Close request ends the session.
                pull->Cancel();
                t->pull = nullptr;
                co_return;
              }
              received += segment.size();
            }
          }
          if (r.err) {
            if (Is(r.err, conn::kEOF)) {
              ended = ended || MarksDownlinkEnd(pull->Trailers());
            } else {
              err = r.err;
            }
            break;
          }
        }
      }
      if (err) pull->Cancel();
      t->pull = nullptr;
    }
    if (!err && ended) {
      t->pump->CloseWrite();
      co_return;
    }
    if (progressed) backoff.Reset();
    // A pull that ended without the end mark is followed by the next one at once.
    if (!err) continue;
    if (t->closed) co_return;
    if (!co_await backoff.Wait()) {
      t->Fail(err);
      co_return;
    }
  }
}

// Ends the session on the server, then lets go of a transport of the tunnel's own.
Task<void> CloseSession(std::shared_ptr<Tunnel> t) {
  co_await Control(t, "close");
  if (t->owns_transport) t->transport->Close();
}

// On the tunnel's executor: the caller may close from another one.
void CloseTunnel(const std::shared_ptr<Tunnel>& t) {
  if (t->closed) return;
  t->closed = true;
  if (t->pull) t->pull->Cancel();
  if (!t->failure) {
    asio::co_spawn(t->exec, CloseSession(t), asio::detached);
  } else if (t->owns_transport) {
    t->transport->Close();
  }
}

class TunnelConn final : public conn::ForwardingConn, public httpmask::TunnelReadyConn {
 public:
  TunnelConn(conn::ConnPtr user_end, std::shared_ptr<Tunnel> tunnel)
      : ForwardingConn(std::move(user_end)), t_(std::move(tunnel)) {}
  ~TunnelConn() override { Close(); }

  Task<IoResult> Read(std::span<uint8_t> p) override {
    auto r = co_await inner_->Read(p);
    // The pipe only says "end": a tunnel that gave up says why.
    if (r.n == 0 && Is(r.err, conn::kEOF) && t_->failure) r.err = t_->failure;
    co_return r;
  }
  Task<Error> ReadBuffer(common::buf::Buffer& b) override { return Conn::ReadBuffer(b); }

  Task<Error> WaitHTTPMaskReady(context::ContextPtr ctx) override {
    return t_->readiness.Wait(std::move(ctx), t_->ended);
  }

  Error Close() override {
    t_->ended->End(conn::kClosedPipe);
    asio::post(t_->exec, [t = t_] { CloseTunnel(t); });
    return inner_->Close();
  }

 private:
  std::shared_ptr<Tunnel> t_;
};

}  // namespace

std::string TunnelHostField(const std::string& host, const std::string& scheme) {
  std::string_view default_port = scheme == "https" ? ":443" : ":80";
  if (host.size() > default_port.size() && host.ends_with(default_port))
    return host.substr(0, host.size() - default_port.size());
  return host;
}

conn::Clock::duration TunnelRetryDelay(int attempt) {
  static constexpr int kMillis[] = {10, 20, 40, 80, 160, 250};
  constexpr int kLast = static_cast<int>(std::size(kMillis)) - 1;
  return std::chrono::milliseconds(kMillis[std::clamp(attempt, 0, kLast)]);
}

namespace {

Task<Result<conn::ConnPtr>> OpenSession(xhttp::HttpTransportPtr transport,
                                        TunnelClientOptions options, bool owns_transport) {
  options.mode = obfs::sudoku::TrimLower(options.mode);
  if (options.mode != "stream" && options.mode != "poll")
    co_return Errorf("sudoku http tunnel: mode %s has no sessions", options.mode);
  options.path_root = httpmask::NormalizePathRoot(options.path_root);
  auto t = std::make_shared<Tunnel>();
  t->transport = std::move(transport);
  t->owns_transport = owns_transport;
  t->exec = co_await asio::this_coro::executor;
  t->host_field = TunnelHostField(options.host, options.scheme);
  t->options = std::move(options);

  std::string session_query;
  const std::shared_ptr<TunnelEarlyHandshake> early = t->options.early;
  if (early && !early->request_payload.empty()) {
    const auto& payload = early->request_payload;
    session_query = "ed=" + common::convert::EncodeBase64(
                                common::convert::kRawURLEncoding,
                                {reinterpret_cast<const char*>(payload.data()), payload.size()});
  }
  auto opening = t->transport->Open(t->NewRequest("GET", "/session", std::move(session_query)));
  auto opened = co_await std::move(opening);
  if (!opened) co_return Errorf("sudoku http tunnel: authorize: %w", opened.error());
  xhttp::ExchangePtr ex = *opened;
  std::optional<ResponseWatchdog> watchdog(std::in_place, co_await asio::this_coro::executor, ex,
                                           t->options.answer_timeout);
  auto head = co_await ex->Response();
  if (!head) {
    ex->Cancel();
    if (watchdog->Fired()) {
      const auto limit =
          std::chrono::duration_cast<std::chrono::milliseconds>(t->options.answer_timeout);
      co_return Errorf("sudoku http tunnel: authorize: no answer within %d ms",
                       static_cast<int>(limit.count()));
    }
    co_return Errorf("sudoku http tunnel: authorize: %w", head.error());
  }
  std::string body;
  std::vector<uint8_t> block(kAnswerLimit);
  bool whole = false;
  while (body.size() < kAnswerLimit) {
    auto r = co_await ex->ReadBody(block);
    body.append(reinterpret_cast<const char*>(block.data()),
                std::min(r.n, kAnswerLimit - body.size()));
    if (r.err) {
      whole = Is(r.err, conn::kEOF);
      break;
    }
  }
  watchdog.reset();
  // An answer read to its end leaves its connection for the next request.
  if (!whole) ex->Cancel();
  if (head->status != 200)
    co_return Errorf("sudoku http tunnel: authorize answered %s", head->status_text);
  auto authorized = httpmask::ParseAuthorizeBody(body);
  if (authorized.token.empty()) co_return Errorf("sudoku http tunnel: authorize without token");
  // Without ordered uploads a retried upload could be delivered twice.
  if (!authorized.upload_seq) co_return Errorf("sudoku http tunnel: server lacks cap=upload-seq");
  t->token = std::move(authorized.token);
  if (early && early->handle_response && !authorized.early_base64url.empty()) {
    auto payload =
        common::convert::DecodeBase64(common::convert::kRawURLEncoding, authorized.early_base64url);
    if (!payload)
      co_return Errorf("sudoku http tunnel: decode early authorize payload failed: %w",
                       payload.error());
    auto handling = early->handle_response(std::vector<uint8_t>(payload->begin(), payload->end()));
    if (Error e = co_await std::move(handling)) co_return e;
  }

  const conn::Executor exec = t->exec;
  auto ends = common::net::deadline::HalfPipe(exec);
  t->pump = ends.second;
  asio::co_spawn(exec, Uplink(t), asio::detached);
  asio::co_spawn(exec, Downlink(t), asio::detached);
  conn::ConnPtr tunnel = std::make_shared<TunnelConn>(ends.first, t);
  auto wrapped = ApplyEarlyHandshake(tunnel, t->options);
  if (!wrapped) tunnel->Close();
  co_return wrapped;
}

Task<Result<conn::ConnPtr>> DialSession(xhttp::HttpTransportPtr transport,
                                        TunnelClientOptions options, bool owns_transport) {
  xhttp::HttpTransportPtr kept = transport;
  auto opening = OpenSession(std::move(transport), std::move(options), owns_transport);
  auto opened = co_await std::move(opening);
  if (!opened && owns_transport) kept->Close();
  co_return opened;
}

}  // namespace

Task<Result<conn::ConnPtr>> DialHttpTunnel(xhttp::HttpTransportPtr transport,
                                           TunnelClientOptions options) {
  return DialSession(std::move(transport), std::move(options), true);
}

TunnelClient::TunnelClient(conn::Executor ex, xhttp::HttpTransportPtr transport,
                           std::shared_ptr<PreparedConnPool> pool,
                           PreparedConnPool::DialFunc prepare)
    : ex_(std::move(ex)),
      transport_(std::move(transport)),
      pool_(std::move(pool)),
      prepare_(std::move(prepare)) {}

Task<Result<conn::ConnPtr>> TunnelClient::DialTunnel(TunnelClientOptions options) {
  if (obfs::sudoku::TrimLower(options.mode) == "ws")
    co_return Errorf("ws mode does not support TunnelClient reuse");
  auto self = shared_from_this();
  auto dialing = conn::OnExecutor(ex_, DialOnExecutor(self, std::move(options)));
  co_return co_await std::move(dialing);
}

Task<Result<conn::ConnPtr>> TunnelClient::DialOnExecutor(std::shared_ptr<TunnelClient> self,
                                                         TunnelClientOptions options) {
  // Connections for the pulls and uploads that follow the authorize request.
  if (self->pool_ && self->prepare_) self->pool_->Fill(kPreparedPerSession, self->prepare_);
  co_return co_await DialSession(self->transport_, std::move(options), false);
}

void TunnelClient::CloseIdleConnections() {
  asio::post(ex_, [self = shared_from_this()] {
    self->transport_->CloseIdleConnections();
    if (self->pool_) self->pool_->ClearIdle();
  });
}

Result<conn::ConnPtr> ApplyEarlyHandshake(conn::ConnPtr tunnel,
                                          const TunnelClientOptions& options) {
  const auto& early = options.early;
  if (!early || !early->wrap || (early->ready && !early->ready())) return tunnel;
  auto wrapped = early->wrap(tunnel);
  if (!wrapped) return wrapped.error();
  return *wrapped ? *wrapped : tunnel;
}

}  // namespace tarsel::transport::sudoku
