// The sessions of stream and poll tunnels: authorize, uploads in sequence order, pulls with
// acknowledged downlink offsets, Fin, Close and the idle reaper.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

#include "common/convert/base64.h"
#include "common/net/conn/errors.h"
#include "common/net/deadline/pipe.h"
#include "transport/sudoku/http_tunnel_downlink.h"
#include "transport/sudoku/http_tunnel_request.h"
#include "transport/sudoku/http_tunnel_server.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

namespace asio = boost::asio;
namespace httpmask = obfs::httpmask;

namespace {

constexpr size_t kMaxUploadBody = 1048576;
// The memory a session's unacknowledged downlink may hold: the reader waits at it.
constexpr size_t kMaxUnacknowledged = 2 << 20;
// A pull that sent segments holding this much memory ends (without the end trailer), so the
// client pulls again and acknowledges what it holds; meanwhile the reader fills the other half
// of the bound. Below the bound, so a reader waiting for room never leaves a pull waiting for
// a segment.
constexpr size_t kPullCarries = kMaxUnacknowledged / 2;
constexpr auto kUploadWriteTimeout = std::chrono::seconds(30);
// How often a request waiting for another one of its session (an upload in flight, a pull
// being cut off) looks again.
constexpr auto kWaitStep = std::chrono::milliseconds(2);

conn::Task<void> Pause(conn::Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A downlink offset: a decimal number (0 included); an unreadable one is beyond any sent.
uint64_t ParseOffset(std::string_view text) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : UINT64_MAX;
}

conn::Task<Error> WriteText(conn::Conn& c, std::string_view text) {
  auto w = co_await c.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  co_return w.err;
}

// Segment i of the downlink as one chunk of a pull's body: in a stream pull the bytes as they
// lie, in a poll pull a base64 line. False when the write failed.
conn::Task<bool> SendSegment(conn::Conn& http, UnacknowledgedDownlink& downlink, size_t i,
                             bool poll, conn::Clock::duration timeout) {
  http.SetWriteDeadline(conn::Clock::now() + timeout);
  if (!poll) {
    auto w = co_await http.Write(downlink.StreamChunk(i));
    co_return !w.err;
  }
  auto bytes = downlink.Segment(i);
  std::string chunk =
      httpmask::PullBodySegment(true, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  Error err = co_await WriteText(http, chunk);
  co_return !err;
}

}  // namespace

struct TunnelServer::PullLease {
  conn::ConnPtr http;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};

  // Cuts the pull off: its loop sees `cancel`, its connection closes on its own executor.
  void Stop() {
    if (cancel.exchange(true)) return;
    asio::post(http->get_executor(), [c = http] { c->Close(); });
  }
};

// Every field is guarded by the server's mu_ (none is held across a suspension); `downlink`
// guards its own.
struct TunnelServer::Session {
  conn::ConnPtr end;  // the session end of the half pipe
  std::string source;
  conn::Clock::time_point last_active;
  bool pulled = false;  // counted for its source until the first pull
  bool uplink_closed = false;
  bool downlink_ended = false;
  uint64_t next_upload_seq = 1;
  bool uploading = false;
  bool reading = false;  // the downlink's reader started
  std::shared_ptr<PullLease> pull;
  // Downlink bytes read from the pipe ahead of the pulls, and sent but not yet acknowledged.
  std::shared_ptr<UnacknowledgedDownlink> downlink =
      std::make_shared<UnacknowledgedDownlink>(kMaxUnacknowledged);
};

bool TunnelServer::HasSession(const std::string& token) {
  std::lock_guard lock(mu_);
  return sessions_.contains(token);
}

size_t TunnelServer::SessionCount() {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::shared_ptr<TunnelServer::Session> TunnelServer::Touch(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  it->second->last_active = options_.now();
  return it->second;
}

std::shared_ptr<TunnelServer::Session> TunnelServer::Remove(const std::string& token) {
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  auto s = it->second;
  sessions_.erase(it);
  if (!s->pulled) {
    auto count = unpulled_per_source_.find(s->source);
    if (count != unpulled_per_source_.end() && --count->second == 0)
      unpulled_per_source_.erase(count);
  }
  return s;
}

void TunnelServer::CloseSession(const std::string& token) {
  std::shared_ptr<Session> s;
  std::shared_ptr<PullLease> lease;
  {
    std::lock_guard lock(mu_);
    s = Remove(token);
    if (!s) return;
    lease = s->pull;
  }
  if (lease) lease->Stop();
  s->downlink->Stop();
  s->end->Close();
}

void TunnelServer::CloseUplink(const std::string& token) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(token);
    if (it == sessions_.end() || it->second->uplink_closed) return;
    s = it->second;
    s->uplink_closed = true;
    s->last_active = options_.now();
  }
  // The tunnel end reads the end of stream after every delivered byte. The session itself
  // stays (with its downlink) until Close or the reaper.
  s->end->CloseWrite();
}

void TunnelServer::ReapIdle() {
  std::vector<std::shared_ptr<Session>> reaped;
  {
    std::lock_guard lock(mu_);
    auto now = options_.now();
    std::vector<std::string> idle;
    for (const auto& [token, s] : sessions_) {
      if (!s->pull && now - s->last_active >= options_.session_ttl) idle.push_back(token);
    }
    for (const auto& token : idle)
      reaped.push_back(Remove(token));
  }
  for (const auto& s : reaped) {
    s->downlink->Stop();
    s->end->Close();
  }
}

conn::Task<TunnelHandleResult> TunnelServer::Authorize(Request& req, std::vector<uint8_t> early) {
  ReapIdle();
  auto token = httpmask::NewSessionToken();
  if (!token) {
    auto answered = Answer(req, 500, "internal error");
    co_return co_await std::move(answered);
  }
  auto ends = common::net::deadline::HalfPipe(req.c->get_executor());
  bool refused = false;
  {
    std::lock_guard lock(mu_);
    size_t& from_source = unpulled_per_source_[req.source];
    if (sessions_.size() >= options_.max_sessions ||
        from_source >= options_.max_sessions_per_source) {
      if (from_source == 0) unpulled_per_source_.erase(req.source);
      refused = true;
    } else {
      auto s = std::make_shared<Session>();
      s->end = ends.second;
      s->source = req.source;
      s->last_active = options_.now();
      sessions_[*token] = s;
      ++from_source;
    }
  }
  if (refused) {
    ends.first->Close();
    ends.second->Close();
    auto answered = Answer(req, 503, "too many sessions");
    co_return co_await std::move(answered);
  }
  // The key exchange rides this request: a hello the early handshake refuses is a stranger's.
  conn::ConnPtr tunnel_end = ends.first;
  std::string early_answer;
  if (!early.empty() && options_.early_handshake) {
    auto preparing = options_.early_handshake(std::move(early));
    auto prepared = co_await std::move(preparing);
    if (!prepared) {
      CloseSession(*token);
      ends.first->Close();
      auto refused = Reject(req, 404, "not found");
      co_return co_await std::move(refused);
    }
    auto wrapped = WrapEarly(*prepared, tunnel_end);
    if (!wrapped) {
      CloseSession(*token);
      ends.first->Close();
      auto answered = Answer(req, 500, "internal error");
      co_return co_await std::move(answered);
    }
    tunnel_end = *wrapped;
    const auto& payload = prepared->response_payload;
    early_answer = common::convert::EncodeBase64(
        common::convert::kRawURLEncoding,
        {reinterpret_cast<const char*>(payload.data()), payload.size()});
  }
  std::string answer = httpmask::TokenResponse(*token, early_answer);
  Error err = co_await WriteText(*req.c, answer);
  req.c->Close();
  if (err) {
    CloseSession(*token);
    tunnel_end->Close();
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, err};
  }
  co_return TunnelHandleResult{TunnelHandling::kStartTunnel, tunnel_end, false, {}};
}

conn::Task<Error> TunnelServer::Deliver(const std::string& token, const std::shared_ptr<Session>& s,
                                        uint64_t seq, std::vector<uint8_t> data) {
  // One upload of a session at a time: a retry of the one in flight must see its outcome.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      auto it = sessions_.find(token);
      if (it == sessions_.end() || it->second != s) co_return conn::kClosedPipe;
      if (!s->uploading) {
        s->last_active = options_.now();
        if (seq < s->next_upload_seq) co_return Error{};
        if (seq > s->next_upload_seq) co_return Errorf("upload sequence gap");
        s->uploading = true;
        break;
      }
    }
    co_await Pause(kWaitStep);
  }
  Error err;
  if (!data.empty()) {
    s->end->SetWriteDeadline(conn::Clock::now() + kUploadWriteTimeout);
    auto w = co_await s->end->Write(data);
    s->end->SetWriteDeadline(conn::kNoDeadline);
    err = w.err;
  }
  std::lock_guard lock(mu_);
  s->uploading = false;
  if (!err) ++s->next_upload_seq;
  co_return err;
}

conn::Task<TunnelHandleResult> TunnelServer::Push(Request& req, const std::string& token,
                                                  uint64_t seq, bool poll) {
  auto body_reader = httpmask::RequestBodyReader::New(*req.reader, req.head);
  if (!body_reader) {
    // A broken stream upload is answered; a broken poll upload may be a stranger's.
    auto answered = poll ? Reject(req, 400, "bad request") : Answer(req, 400, "bad request");
    co_return co_await std::move(answered);
  }
  auto s = Touch(token);
  if (!s) {
    auto answered = Answer(req, 403, "forbidden");
    co_return co_await std::move(answered);
  }
  auto body = co_await (*body_reader)->ReadAll(kMaxUploadBody);
  if (!body) {
    auto answered = Answer(req, 400, "bad request");
    co_return co_await std::move(answered);
  }
  std::vector<uint8_t> data;
  if (!poll) {
    if (body->size() > kMaxUploadBody) {
      auto answered = Answer(req, 413, "too large");
      co_return co_await std::move(answered);
    }
    data = std::move(*body);
  } else {
    // Past 1 MiB a poll body is ignored, not refused.
    if (body->size() > kMaxUploadBody) body->resize(kMaxUploadBody);
    auto decoded =
        httpmask::DecodePollBody({reinterpret_cast<const char*>(body->data()), body->size()});
    if (!decoded) {
      auto answered = Answer(req, 400, "bad request");
      co_return co_await std::move(answered);
    }
    data = std::move(*decoded);
  }
  Error err = co_await Deliver(token, s, seq, std::move(data));
  if (err && err.text() == "upload sequence gap") {
    auto answered = Answer(req, 409, "sequence gap");
    co_return co_await std::move(answered);
  }
  if (err) {
    CloseSession(token);
    auto answered = Answer(req, 410, "gone");
    co_return co_await std::move(answered);
  }
  // The body was read to its end: the connection may carry the next upload.
  auto answered = AnswerTaken(req);
  co_return co_await std::move(answered);
}

conn::Task<std::shared_ptr<TunnelServer::PullLease>> TunnelServer::BeginPull(
    const std::string& token, const std::shared_ptr<Session>& s, conn::ConnPtr http) {
  for (;;) {
    std::shared_ptr<PullLease> old;
    {
      std::lock_guard lock(mu_);
      auto it = sessions_.find(token);
      if (it == sessions_.end() || it->second != s) co_return nullptr;
      s->last_active = options_.now();
      if (!s->pull) {
        // The reader starts with the first pull: a session never pulled holds no downlink.
        if (!s->reading) {
          s->reading = true;
          s->downlink->StartReading(s->end);
        }
        s->pull = std::make_shared<PullLease>();
        s->pull->http = std::move(http);
        co_return s->pull;
      }
      old = s->pull;
    }
    // A newer pull takes over: cut the old one off, wake its wait, and wait for it to go.
    old->Stop();
    // Again at each step: the old pull may have begun a new wait meanwhile.
    while (!old->done) {
      s->downlink->WakePull();
      co_await Pause(kWaitStep);
    }
  }
}

void TunnelServer::EndPull(const std::shared_ptr<Session>& s,
                           const std::shared_ptr<PullLease>& lease) {
  std::lock_guard lock(mu_);
  if (s->pull == lease) s->pull = nullptr;
  lease->done = true;
}

conn::Task<TunnelHandleResult> TunnelServer::Pull(Request& req, const std::string& token,
                                                  bool poll) {
  auto s = Touch(token);
  std::shared_ptr<PullLease> lease;
  if (s) lease = co_await BeginPull(token, s, req.c);
  if (!lease) {
    auto answered = Answer(req, 403, "forbidden");
    co_return co_await std::move(answered);
  }
  // What the client holds: bytes before it are acknowledged, bytes from it are sent again.
  // A pull without "off" acknowledges everything sent.
  std::string_view off_text = req.target.Query("off");
  UnacknowledgedDownlink& downlink = *s->downlink;
  uint64_t off = off_text.empty() ? downlink.Sent() : ParseOffset(off_text);
  const bool bad_offset = !downlink.Acknowledge(off);
  bool ended_before = false;
  {
    std::lock_guard lock(mu_);
    ended_before = s->downlink_ended && downlink.Sent() == downlink.Base();
    if (!s->pulled) {
      s->pulled = true;
      auto count = unpulled_per_source_.find(s->source);
      if (count != unpulled_per_source_.end() && --count->second == 0)
        unpulled_per_source_.erase(count);
    }
  }
  if (bad_offset) {
    EndPull(s, lease);
    auto answered = Answer(req, 400, "bad request");
    co_return co_await std::move(answered);
  }
  conn::Conn& http = *req.c;
  if (ended_before) {
    // The downlink ended and the client holds all of it, but a front may have dropped the
    // trailer that said so: say it in the head as well.
    std::string answer(httpmask::kPullResponseHead);
    answer.insert(answer.size() - 2, "X-Sudoku-Stream-EOF: 1\r\n");
    answer += httpmask::PullBodyEnd(true);
    Error err = co_await WriteText(http, answer);
    http.Close();
    EndPull(s, lease);
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, err};
  }
  Error err = co_await WriteText(http, httpmask::kPullResponseHead);
  if (err) {
    http.Close();
    EndPull(s, lease);
    co_return TunnelHandleResult{TunnelHandling::kDone, nullptr, false, err};
  }
  // What the client lacks of the bytes already read, then what the reader brings, until this
  // pull carried its share or the downlink idled for the pull time-out.
  bool write_failed = false;
  bool ended = false;
  size_t carried = 0;
  size_t next = 0;
  auto idle_until = conn::Clock::now() + options_.pull_read_timeout;
  while (!write_failed && !lease->cancel && carried < kPullCarries) {
    auto waited = co_await downlink.WaitForSegment(next, idle_until);
    if (lease->cancel) break;
    if (waited == UnacknowledgedDownlink::Waited::kSegment) {
      Touch(token);
      carried += downlink.SegmentMemory(next);
      auto sent = co_await SendSegment(http, downlink, next++, poll, options_.pull_read_timeout);
      write_failed = !sent;
      idle_until = conn::Clock::now() + options_.pull_read_timeout;
      continue;
    }
    if (waited == UnacknowledgedDownlink::Waited::kTimeout) {
      if (conn::Clock::now() < idle_until) continue;
      if (poll) {
        Error w = co_await WriteText(http, httpmask::kPollIdleChunk);
        write_failed = static_cast<bool>(w);
        Touch(token);
      }
    } else if (waited == UnacknowledgedDownlink::Waited::kEnd) {
      std::lock_guard lock(mu_);
      s->downlink_ended = true;
      ended = true;
    } else {
      CloseSession(token);
    }
    break;
  }
  bool ended_cleanly = false;
  if (!write_failed && !lease->cancel) {
    http.SetWriteDeadline(conn::Clock::now() + options_.pull_read_timeout);
    Error w = co_await WriteText(http, httpmask::PullBodyEnd(ended));
    http.SetWriteDeadline(conn::kNoDeadline);
    ended_cleanly = !w;  // on failure the client pulls again either way
  }
  EndPull(s, lease);
  // A complete answer leaves the connection for the client's next request, unless a newer pull
  // cut this one off (its close is on the way).
  if (ended_cleanly && req.keep_alive && !lease->cancel) {
    req.kept_alive = true;
    co_return TunnelHandleResult{};
  }
  http.Close();
  co_return TunnelHandleResult{};
}

}  // namespace tarsel::transport::sudoku
