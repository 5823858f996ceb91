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
#include "transport/sudoku/http_tunnel_request.h"
#include "transport/sudoku/http_tunnel_server.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku {

namespace asio = boost::asio;
namespace httpmask = obfs::httpmask;

namespace {

constexpr size_t kMaxUploadBody = 1048576;
constexpr size_t kSegmentSize = 32768;
// Downlink bytes sent but not yet acknowledged by a later pull. A pull that reaches this ends
// (without the end trailer), so the client pulls again and acknowledges what it holds.
constexpr size_t kMaxUnacknowledged = 1 << 20;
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

// Every field is guarded by the server's mu_ (none is held across a suspension).
struct TunnelServer::Session {
  conn::ConnPtr end;  // the session end of the half pipe
  std::string source;
  conn::Clock::time_point last_active;
  bool pulled = false;  // counted for its source until the first pull
  bool uplink_closed = false;
  bool downlink_ended = false;
  uint64_t next_upload_seq = 1;
  bool uploading = false;
  std::shared_ptr<PullLease> pull;
  // Downlink bytes from stream offset `unacknowledged_base` on, read from the pipe and sent
  // (or about to be) but not yet acknowledged.
  std::vector<uint8_t> unacknowledged;
  uint64_t unacknowledged_base = 0;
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
  for (const auto& s : reaped)
    s->end->Close();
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
        s->pull = std::make_shared<PullLease>();
        s->pull->http = std::move(http);
        co_return s->pull;
      }
      old = s->pull;
    }
    // A newer pull takes over: cut the old one off, wake its read, and wait for it to go.
    old->Stop();
    // Again at each step: the old pull may have armed a new read deadline meanwhile.
    while (!old->done) {
      s->end->SetReadDeadline(conn::Clock::now());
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
  bool bad_offset = false;
  bool ended_before = false;
  std::vector<uint8_t> resend;
  {
    std::lock_guard lock(mu_);
    uint64_t base = s->unacknowledged_base;
    uint64_t sent = base + s->unacknowledged.size();
    uint64_t off = sent;
    if (!off_text.empty()) off = ParseOffset(off_text);
    if (off < base || off > sent) {
      bad_offset = true;
    } else {
      s->unacknowledged.erase(s->unacknowledged.begin(),
                              s->unacknowledged.begin() + static_cast<ptrdiff_t>(off - base));
      s->unacknowledged_base = off;
      resend = s->unacknowledged;
      ended_before = s->downlink_ended && resend.empty();
    }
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
  bool write_failed = false;
  for (size_t at = 0; at < resend.size() && !write_failed; at += kSegmentSize) {
    std::string_view segment(reinterpret_cast<const char*>(resend.data()) + at,
                             std::min(kSegmentSize, resend.size() - at));
    http.SetWriteDeadline(conn::Clock::now() + options_.pull_read_timeout);
    std::string chunk = httpmask::PullBodySegment(poll, segment);
    Error w = co_await WriteText(http, chunk);
    write_failed = static_cast<bool>(w);
  }
  bool ended = false;
  std::vector<uint8_t> block(kSegmentSize);
  size_t held = resend.size();
  while (!write_failed && !lease->cancel && held < kMaxUnacknowledged) {
    s->end->SetReadDeadline(conn::Clock::now() + options_.pull_read_timeout);
    auto r = co_await s->end->Read(block);
    if (r.n > 0) {
      {
        std::lock_guard lock(mu_);
        s->unacknowledged.insert(s->unacknowledged.end(), block.begin(),
                                 block.begin() + static_cast<ptrdiff_t>(r.n));
        held = s->unacknowledged.size();
      }
      Touch(token);
      std::string_view segment(reinterpret_cast<const char*>(block.data()), r.n);
      http.SetWriteDeadline(conn::Clock::now() + options_.pull_read_timeout);
      std::string chunk = httpmask::PullBodySegment(poll, segment);
      Error w = co_await WriteText(http, chunk);
      write_failed = static_cast<bool>(w);
      continue;
    }
    if (Is(r.err, conn::kTimeout)) {
      if (poll && !lease->cancel) {
        Error w = co_await WriteText(http, httpmask::kPollIdleChunk);
        write_failed = static_cast<bool>(w);
        Touch(token);
      }
    } else if (Is(r.err, conn::kEOF)) {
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
