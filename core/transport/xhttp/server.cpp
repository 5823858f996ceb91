#include "transport/xhttp/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>

#include "common/convert/base64.h"
#include "common/net/conn/errors.h"
#include "transport/xhttp/padding.h"
#include "transport/xhttp/upload_queue.h"

namespace tarsel::transport::xhttp {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace http2 = component::http2;
using conn::IoResult;
using conn::Task;

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string StripPort(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':' &&
        host.find(':', close + 2) == std::string::npos) {
      return host.substr(1, close - 1);
    }
    return host;
  }
  size_t colon = host.find(':');
  if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return host;
  return host.substr(0, colon);
}

// The source address without its port: the unit of the per-source limit on waiting sessions.
std::string SourceOf(const conn::Addr& remote) {
  return StripPort(remote.String());
}

Task<void> PlainError(http2::ResponseWriter& w, int status, const std::string& text) {
  w.Header().emplace_back("Content-Type", "text/plain; charset=utf-8");
  w.Header().emplace_back("X-Content-Type-Options", "nosniff");
  co_await w.WriteHeader(status);
  std::string body = text + "\n";
  co_await w.Write({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
}

// One tunnel on the server: reads come from the session's queue (or the stream-one request
// body), writes go into the response.
class TunnelConn final : public conn::Conn {
 public:
  TunnelConn(conn::Executor ex, http2::ServerRequest& request, http2::ResponseWriter& response,
             std::shared_ptr<UploadQueue> queue, std::function<void()> on_close)
      : executor_(std::move(ex)),
        response_(&response),
        body_(request.body),
        queue_(std::move(queue)),
        on_close_(std::move(on_close)),
        local_(request.local),
        remote_(request.remote),
        closed_timer_(executor_, asio::steady_timer::time_point::max()) {}

  conn::Executor get_executor() override { return executor_; }

  Task<IoResult> Read(std::span<uint8_t> p) override {
    if (closed_) co_return IoResult{0, conn::kClosed};
    if (queue_) {
      auto r = co_await queue_->Read(p, read_deadline_);
      co_return r;
    }
    auto r = co_await body_->Read(p);
    co_return r;
  }

  Task<IoResult> Write(std::span<const uint8_t> p) override {
    if (closed_ || response_ == nullptr) co_return IoResult{0, conn::kClosedPipe};
    if (write_deadline_ != conn::kNoDeadline && conn::Clock::now() >= write_deadline_) {
      co_return IoResult{0, conn::kTimeout};
    }
    auto r = co_await response_->Write(p);
    co_return r;
  }

  Error Close() override {
    if (closed_) return {};
    closed_ = true;
    if (queue_) queue_->Close();
    if (on_close_) on_close_();
    closed_timer_.cancel();
    return {};
  }

  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(conn::Deadline t) override {
    read_deadline_ = t;
    return {};
  }
  Error SetWriteDeadline(conn::Deadline t) override {
    write_deadline_ = t;
    return {};
  }

  // Returns once the tunnel was closed; then the response may end.
  Task<void> WaitClosed() {
    while (!closed_) {
      boost::system::error_code ignored;
      co_await closed_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    response_ = nullptr;
  }

 private:
  conn::Executor executor_;
  http2::ResponseWriter* response_;
  std::shared_ptr<http2::BodyReader> body_;
  std::shared_ptr<UploadQueue> queue_;
  std::function<void()> on_close_;
  conn::Addr local_;
  conn::Addr remote_;
  asio::steady_timer closed_timer_;
  bool closed_ = false;
  conn::Deadline read_deadline_{};
  conn::Deadline write_deadline_{};
};

struct Session {
  std::string id;
  std::shared_ptr<UploadQueue> queue;
  std::string source;
  bool connected = false;
  std::shared_ptr<asio::steady_timer> expiry;
};

class Handler : public std::enable_shared_from_this<Handler> {
 public:
  Handler(Config config, ConnHandler handler, http2::Handler fallback, ServerLimits limits)
      : config_(std::move(config)),
        conn_handler_(std::move(handler)),
        fallback_(std::move(fallback)),
        limits_(limits) {}

  Error Init() {
    auto padding = config_.GetNormalizedXPaddingBytes();
    if (!padding) return padding.error();
    auto post = config_.GetNormalizedScMaxEachPostBytes();
    if (!post) return post.error();
    auto secs = config_.GetNormalizedScStreamUpServerSecs();
    if (!secs) return secs.error();
    auto buffered = config_.GetNormalizedScMaxBufferedPosts();
    if (!buffered) return buffered.error();
    x_padding_bytes_ = *padding;
    sc_max_each_post_bytes_ = *post;
    sc_stream_up_server_secs_ = *secs;
    sc_max_buffered_posts_ = *buffered;
    return {};
  }

  Task<void> Serve(http2::ServerRequest& req, http2::ResponseWriter& w);

 private:
  std::string Mode() const { return config_.NormalizedMode(); }
  bool AllowStreamUpUpload() const { return Mode() == "auto" || Mode() == "stream-up"; }
  bool AllowPacketUpUpload() const { return Mode() == "auto" || Mode() == "packet-up"; }
  bool AllowSessionDownload() const {
    return Mode() == "auto" || Mode() == "packet-up" || Mode() == "stream-up";
  }
  bool AllowStreamOne() const {
    return Mode() == "auto" || Mode() == "stream-one" || Mode() == "stream-up";
  }

  // The session, or null when the limits refuse a new one.
  std::shared_ptr<Session> Upsert(const std::string& id, const std::string& source,
                                  const conn::Executor& ex);
  void Delete(const std::string& id, const std::shared_ptr<Session>& only = nullptr);
  void MarkConnected(const std::shared_ptr<Session>& s);
  // One fewer session of `source` waits for its download; under `mutex_`.
  void StopWaiting(const std::string& source);

  Task<void> StreamingHead(http2::ResponseWriter& w, bool content_type);
  Task<void> StreamUp(http2::ServerRequest& req, http2::ResponseWriter& w,
                      std::shared_ptr<Session> s, bool keep_alive);
  Task<void> PacketUp(http2::ServerRequest& req, http2::ResponseWriter& w,
                      std::shared_ptr<Session> s, const std::string& seq);
  Task<void> Download(http2::ServerRequest& req, http2::ResponseWriter& w, std::string id,
                      std::shared_ptr<Session> s);
  Task<void> StreamOne(http2::ServerRequest& req, http2::ResponseWriter& w);
  Task<void> RunTunnel(std::shared_ptr<TunnelConn> tunnel);

  const Config config_;
  const ConnHandler conn_handler_;
  const http2::Handler fallback_;
  const ServerLimits limits_;
  Range x_padding_bytes_;
  Range sc_max_each_post_bytes_;
  Range sc_stream_up_server_secs_;
  Range sc_max_buffered_posts_;

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  // Sessions still waiting for their download, by source. Connected ones are not counted: each
  // has a live download request, and one client keeps as many open as it proxies connections.
  std::map<std::string, size_t> waiting_per_source_;
};

std::shared_ptr<Session> Handler::Upsert(const std::string& id, const std::string& source,
                                         const conn::Executor& ex) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(id);
  if (it != sessions_.end()) return it->second;
  auto from_source = waiting_per_source_.find(source);
  if (sessions_.size() >= limits_.max_sessions ||
      (from_source != waiting_per_source_.end() &&
       from_source->second >= limits_.max_sessions_per_source)) {
    return nullptr;
  }
  auto s = std::make_shared<Session>();
  s->queue = std::make_shared<UploadQueue>(sc_max_buffered_posts_.Max, limits_.max_buffered_bytes);
  s->id = id;
  s->source = source;
  s->expiry = std::make_shared<asio::steady_timer>(ex, limits_.session_wait);
  sessions_[id] = s;
  ++waiting_per_source_[source];
  std::weak_ptr<Handler> self = weak_from_this();
  s->expiry->async_wait([self, id, weak = std::weak_ptr<Session>(s)](boost::system::error_code ec) {
    if (ec) return;  // the download came
    auto h = self.lock();
    auto session = weak.lock();
    if (h && session) h->Delete(id, session);
  });
  return s;
}

void Handler::Delete(const std::string& id, const std::shared_ptr<Session>& only) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || (only && it->second != only)) return;
    if (only && only->connected) return;
    s = it->second;
    sessions_.erase(it);
    if (!s->connected) StopWaiting(s->source);
  }
  s->queue->Close();
  auto timer = s->expiry;
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

void Handler::StopWaiting(const std::string& source) {
  auto it = waiting_per_source_.find(source);
  if (it != waiting_per_source_.end() && --it->second == 0) waiting_per_source_.erase(it);
}

void Handler::MarkConnected(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s->connected) return;
    s->connected = true;
    // Still in the table: a session deleted meanwhile was counted off already.
    auto it = sessions_.find(s->id);
    if (it != sessions_.end() && it->second == s) StopWaiting(s->source);
  }
  auto timer = s->expiry;
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

Task<void> Handler::StreamingHead(http2::ResponseWriter& w, bool content_type) {
  w.Header().emplace_back("X-Accel-Buffering", "no");
  w.Header().emplace_back("Cache-Control", "no-store");
  if (content_type && !config_.NoSSEHeader) {
    w.Header().emplace_back("Content-Type", "text/event-stream");
  }
  co_await w.WriteHeader(200);
}

Task<void> Handler::RunTunnel(std::shared_ptr<TunnelConn> tunnel) {
  Task<void> serving = conn_handler_(tunnel);
  co_await std::move(serving);
  co_await tunnel->WaitClosed();
}

Task<void> Handler::StreamUp(http2::ServerRequest& req, http2::ResponseWriter& w,
                             std::shared_ptr<Session> s, bool keep_alive) {
  if (Error err = s->queue->AttachStream()) {
    co_await PlainError(w, 409, err.text());
    co_return;
  }
  co_await StreamingHead(w, true);
  auto queue = s->queue;
  auto body = req.body;
  auto pump = [queue, body]() -> Task<void> {
    std::vector<uint8_t> block(32 * 1024);
    for (;;) {
      auto r = co_await body->Read(block);
      if (r.n > 0) {
        Error err = co_await queue->PushStream(std::span(block.data(), r.n));
        if (err) co_return;
      }
      if (r.err) {
        queue->EndStream(r.err);
        co_return;
      }
    }
  };
  auto closed = [queue]() -> Task<void> { co_await queue->WaitClosed(); };
  using namespace asio::experimental::awaitable_operators;
  if (keep_alive) {
    Range pause = sc_stream_up_server_secs_;
    Range size = x_padding_bytes_;
    auto pad = [&w, pause, size]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer timer(ex);
      for (;;) {
        std::string x(static_cast<size_t>(size.Rand()), 'X');
        auto r = co_await w.Write({reinterpret_cast<const uint8_t*>(x.data()), x.size()});
        if (r.err) co_return;
        timer.expires_after(std::chrono::seconds(pause.Rand()));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
    };
    co_await (pump() || closed() || pad());
  } else {
    co_await (pump() || closed());
  }
}

// A payload sent in numbered chunks (`chunk(i)` the i-th header or cookie, none after the
// last), joined and decoded from URL-safe base64 without padding. Chunks stop being joined once
// they are longer than `max` bytes encode to.
template <class Chunk>
auto DecodeChunkedPayload(int64_t max, Chunk chunk) {
  std::string joined;
  for (int i = 0;; ++i) {
    std::optional<std::string> v = chunk(i);
    if (!v) break;
    joined += *v;
    if (static_cast<int64_t>(joined.size()) > max * 4 / 3 + 4) break;
  }
  return common::convert::DecodeBase64(common::convert::kRawURLEncoding, joined);
}

Task<void> Handler::PacketUp(http2::ServerRequest& req, http2::ResponseWriter& w,
                             std::shared_ptr<Session> s, const std::string& seq_text) {
  const int64_t max = sc_max_each_post_bytes_.Max;
  const std::string placement = config_.GetNormalizedUplinkDataPlacement();
  const std::string& key = config_.UplinkDataKey;
  std::string header_data, cookie_data, body_data;
  if (placement == "auto" || placement == "header") {
    auto decoded = DecodeChunkedPayload(max, [&](int i) -> std::optional<std::string> {
      std::string v = http2::GetField(req.fields, key + "-" + std::to_string(i));
      if (v.empty()) return std::nullopt;
      return v;
    });
    if (!decoded) {
      co_await PlainError(w, 400, "invalid base64 in header's payload");
      co_return;
    }
    header_data = std::move(*decoded);
  }
  if (placement == "auto" || placement == "cookie") {
    auto decoded = DecodeChunkedPayload(
        max, [&](int i) { return RequestCookie(req.fields, key + "_" + std::to_string(i)); });
    if (!decoded) {
      co_await PlainError(w, 400, "invalid base64 in cookies' payload");
      co_return;
    }
    cookie_data = std::move(*decoded);
  }
  if (placement == "auto" || placement == "body") {
    std::string declared = http2::GetField(req.fields, "content-length");
    int64_t length = -1;
    if (!declared.empty()) {
      auto [ptr, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
      if (ec != std::errc() || ptr != declared.data() + declared.size()) length = -1;
    }
    if (length > max) {
      co_await PlainError(w, 413, "body too large");
      co_return;
    }
    std::vector<uint8_t> block(16 * 1024);
    for (;;) {
      auto r = co_await req.body->Read(block);
      body_data.append(reinterpret_cast<const char*>(block.data()), r.n);
      if (Is(r.err, conn::kEOF)) break;
      if (r.err) {
        co_await PlainError(w, 400, "failed to read body");
        co_return;
      }
      if (static_cast<int64_t>(body_data.size()) > max) break;
    }
  }
  std::string payload;
  if (placement == "auto") {
    payload = header_data + cookie_data + body_data;
  } else if (placement == "header") {
    payload = std::move(header_data);
  } else if (placement == "cookie") {
    payload = std::move(cookie_data);
  } else if (placement == "body") {
    payload = std::move(body_data);
  }
  if (static_cast<int64_t>(payload.size()) > max) {
    co_await PlainError(w, 413, "body too large");
    co_return;
  }
  uint64_t seq = 0;
  auto [ptr, ec] = std::from_chars(seq_text.data(), seq_text.data() + seq_text.size(), seq);
  if (ec != std::errc() || ptr != seq_text.data() + seq_text.size()) {
    co_await PlainError(w, 400, "invalid xhttp seq");
    co_return;
  }
  bool empty = payload.empty();
  if (Error err = co_await s->queue->Push(seq, std::move(payload))) {
    co_await PlainError(w, err == ErrBufferFull ? 503 : 500, err.text());
    co_return;
  }
  if (empty) w.Header().emplace_back("Cache-Control", "no-store");
  co_await w.WriteHeader(200);
}

Task<void> Handler::Download(http2::ServerRequest& req, http2::ResponseWriter& w, std::string id,
                             std::shared_ptr<Session> s) {
  MarkConnected(s);
  co_await StreamingHead(w, true);
  auto ex = co_await asio::this_coro::executor;
  std::weak_ptr<Handler> self = weak_from_this();
  auto tunnel = std::make_shared<TunnelConn>(ex, req, w, s->queue, [self, id, s] {
    if (auto h = self.lock()) {
      std::lock_guard<std::mutex> lock(h->mutex_);
      auto it = h->sessions_.find(id);
      if (it == h->sessions_.end() || it->second != s) return;
      h->sessions_.erase(it);
    }
  });
  co_await RunTunnel(tunnel);
}

Task<void> Handler::StreamOne(http2::ServerRequest& req, http2::ResponseWriter& w) {
  co_await StreamingHead(w, false);
  auto ex = co_await asio::this_coro::executor;
  auto tunnel = std::make_shared<TunnelConn>(ex, req, w, nullptr, nullptr);
  co_await RunTunnel(tunnel);
}

Task<void> Handler::Serve(http2::ServerRequest& req, http2::ResponseWriter& w) {
  const std::string base = config_.NormalizedPath();
  std::string raw_path = req.path.substr(0, req.path.find('?'));
  std::string path = UnescapePath(raw_path).value_or(raw_path);
  const bool under_base = path.rfind(base, 0) == 0;
  if (fallback_ && !under_base) {
    co_await fallback_(req, w);
    co_return;
  }
  std::string host = req.authority.empty() ? http2::GetField(req.fields, "host") : req.authority;
  if ((!config_.Host.empty() && !equalHost(host, config_.Host)) || !under_base) {
    co_await PlainError(w, 404, "404 page not found");
    co_return;
  }
  config_.WriteResponseHeader(w, req.method, req.fields);
  if (config_.XPaddingObfsMode) {
    config_.ApplyXPaddingToResponse(w, x_padding_bytes_.Rand(), config_.XPaddingPlacement,
                                    config_.XPaddingKey, config_.XPaddingHeader, "",
                                    config_.XPaddingMethod);
  } else {
    config_.ApplyXPaddingToResponse(w, x_padding_bytes_.Rand(), "header", "", "X-Padding", "",
                                    "repeat-x");
  }
  if (req.method == "OPTIONS") {
    co_await w.WriteHeader(200);
    co_return;
  }
  std::string padding = config_.ExtractXPaddingFromRequest(req, config_.XPaddingObfsMode);
  if (!config_.IsPaddingValid(padding, x_padding_bytes_.Min, x_padding_bytes_.Max,
                              config_.XPaddingMethod)) {
    co_await PlainError(w, 400, "invalid xpadding");
    co_return;
  }
  auto meta = config_.ExtractMetaFromRequest(req, path, base);
  std::shared_ptr<Session> session;
  if (!meta.session_id.empty()) {
    auto ex = co_await asio::this_coro::executor;
    session = Upsert(meta.session_id, SourceOf(req.remote), ex);
    if (!session) {
      co_await PlainError(w, 503, "too many sessions");
      co_return;
    }
  }
  const bool get = req.method == "GET";
  const bool has_session = !meta.session_id.empty();
  const bool has_seq = !meta.seq.empty();
  if (!get && has_session && !has_seq && AllowStreamUpUpload()) {
    bool keep_alive = (!http2::GetField(req.fields, "referer").empty() ||
                       (config_.XPaddingObfsMode && !padding.empty())) &&
                      sc_stream_up_server_secs_.Max > 0;
    co_await StreamUp(req, w, session, keep_alive);
  } else if (!get && has_session && has_seq && AllowPacketUpUpload()) {
    co_await PacketUp(req, w, session, meta.seq);
  } else if (get && has_session && !has_seq && AllowSessionDownload()) {
    co_await Download(req, w, meta.session_id, session);
  } else if (get) {
    co_await PlainError(w, 404, "404 page not found");
  } else if (!has_session && !has_seq && AllowStreamOne()) {
    co_await StreamOne(req, w);
  } else {
    co_await PlainError(w, 404, "404 page not found");
  }
}

}  // namespace

bool equalHost(const std::string& a, const std::string& b) {
  return StripPort(Lower(a)) == StripPort(Lower(b));
}

Result<http2::Handler> NewServerHandler(const Config& config, ConnHandler handler,
                                        http2::Handler fallback, ServerLimits limits) {
  auto h = std::make_shared<Handler>(config, std::move(handler), std::move(fallback), limits);
  if (Error err = h->Init()) return err;
  return http2::Handler(
      [h](http2::ServerRequest& req, http2::ResponseWriter& w) { return h->Serve(req, w); });
}

}  // namespace tarsel::transport::xhttp
