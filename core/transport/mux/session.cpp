#include "transport/mux/session.h"

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>

#include "common/net/conn/errors.h"

namespace tarsel::transport::mux {

namespace asio = boost::asio;
using conn::IoResult;

namespace {

// yamux's window every stream starts with, by the protocol.
constexpr uint32_t kYamuxInitialWindow = 256u << 10;
// What smux v2 assumes of a new stream's peer until its first update.
constexpr uint32_t kSmuxInitialPeerWindow = 256u << 10;
// Frames queued beyond this make writers wait for the carrier before queueing more.
constexpr size_t kQueueHighWater = 1u << 20;
// Most bytes joined into one carrier write.
constexpr size_t kBatchBytes = 256u << 10;

const Error kSessionClosed = Error::New("session closed");
const Error kStreamReset = Error::New("stream reset by peer");

// A Sudoku reset's reason, trimmed of blanks, tabs and line ends; "reset" when none is left.
Error ResetReason(std::span<const uint8_t> payload) {
  std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return Error::New("reset");
  const auto last = text.find_last_not_of(" \t\r\n");
  return Error::New(std::string(text.substr(first, last - first + 1)));
}

}  // namespace

// ---- Session ----

Session::Session(Role role, conn::ConnPtr carrier, SessionConfig config)
    : role_(role),
      carrier_(std::move(carrier)),
      config_(config),
      executor_(carrier_->get_executor()),
      next_id_(role == Role::kClient ? 1 : 2) {}

Session::~Session() = default;

std::shared_ptr<Session> Session::Start(Role role, conn::ConnPtr carrier, SessionConfig config) {
  if (config.framing == Framing::kYamux)
    config.stream_window = std::max(config.stream_window, kYamuxInitialWindow);
  // smux's length field caps its frames; Sudoku fixes the size of a write's frames.
  config.max_frame = config.framing == Framing::kSudoku ? kSudokuMaxWrite
                                                        : std::min<size_t>(config.max_frame, 65535);
  auto s = std::make_shared<Session>(role, std::move(carrier), config);
  s->last_received_ = conn::Clock::now();
  asio::co_spawn(s->executor_, s->ReadLoop(), asio::detached);
  asio::co_spawn(s->executor_, s->WriteLoop(), asio::detached);
  if (config.keepalive_interval.count() > 0)
    asio::co_spawn(s->executor_, s->KeepAliveLoop(), asio::detached);
  return s;
}

uint32_t Session::InitialCredit() const {
  return config_.framing == Framing::kYamux ? kYamuxInitialWindow : kSmuxInitialPeerWindow;
}

uint32_t Session::WindowDelta() const {
  return config_.framing == Framing::kYamux ? config_.stream_window - kYamuxInitialWindow : 0;
}

void Session::Close() {
  asio::post(executor_, [self = shared_from_this()] {
    if (self->closed_) return;
    // An orderly end the peer can tell from a broken carrier (yamux only).
    auto bye = EncodeGoAway(self->config_.framing, 0);
    if (!bye.empty()) {
      auto write = [self, bye = std::move(bye)]() -> Task<void> {
        (void)co_await self->carrier_->Write(bye);
        self->Fail(kSessionClosed);
      };
      asio::co_spawn(self->executor_, std::move(write), asio::detached);
      return;
    }
    self->Fail(kSessionClosed);
  });
}

void Session::Fail(const Error& err) {
  if (closed_.exchange(true)) return;
  err_ = err;
  carrier_->Close();
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, s] : streams)
    s->Wake();
  num_streams_ = 0;
  backlog_.clear();
  queue_.clear();
  accept_wake_.Wake();
  write_wake_.Wake();
  sent_wake_.Wake();
  drained_wake_.Wake();
  stop_wake_.Wake();
}

uint64_t Session::Queue(std::vector<uint8_t> frame) {
  if (closed_) return queued_seq_;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  write_wake_.Wake();
  return ++queued_seq_;
}

Task<void> Session::WaitSent(uint64_t seq) {
  auto self = shared_from_this();
  while (sent_seq_ < seq && !closed_)
    co_await sent_wake_.Wait();
}

Task<void> Session::WriteLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> batch;
  while (!closed_) {
    if (queue_.empty()) {
      co_await write_wake_.Wait();
      continue;
    }
    uint64_t last = sent_seq_;
    batch.clear();
    while (!queue_.empty() &&
           (batch.empty() || batch.size() + queue_.front().size() <= kBatchBytes)) {
      auto& f = queue_.front();
      batch.insert(batch.end(), f.begin(), f.end());
      queued_bytes_ -= f.size();
      queue_.pop_front();
      ++last;
    }
    IoResult r = co_await carrier_->Write(batch);
    if (r.err) {
      Fail(r.err);
      break;
    }
    sent_seq_ = last;
    sent_wake_.Wake();
  }
}

Task<void> Session::ReadLoop() {
  auto self = shared_from_this();
  // Sudoku peers may send frames twice as large as their writes.
  FrameReader reader(config_.framing,
                     config_.framing == Framing::kSudoku ? kSudokuMaxPayload : config_.max_frame);
  std::vector<uint8_t> buf(64u << 10);
  while (!closed_) {
    if (buffered_ >= config_.session_buffer) {
      co_await drained_wake_.Wait();
      continue;
    }
    IoResult r = co_await carrier_->Read(buf);
    if (r.err) {
      Fail(r.err);
      break;
    }
    last_received_ = conn::Clock::now();
    reader.Feed(std::span(buf.data(), r.n));
    while (!closed_) {
      std::optional<Frame> f = reader.Next();
      if (!f) break;
      Handle(*f);
    }
    if (!reader.Failed().empty()) Fail(Error::New(reader.Failed()));
  }
}

Task<void> Session::KeepAliveLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    co_await stop_wake_.Wait(conn::Clock::now() + config_.keepalive_interval);
    if (closed_) break;
    if (config_.keepalive_timeout.count() > 0 &&
        conn::Clock::now() - last_received_ > config_.keepalive_timeout) {
      Fail(conn::kTimeout);
      break;
    }
    Queue(EncodePing(config_.framing, 0, false));
  }
}

void Session::Handle(Frame& f) {
  using Kind = Frame::Kind;
  if (f.kind == Kind::kOpen) {
    HandleOpen(f);
    return;
  }
  if (f.kind == Kind::kPing) {
    if (!f.ack) Queue(EncodePing(config_.framing, f.value, true));
    return;
  }
  if (f.kind == Kind::kGoAway) {
    going_away_ = true;
    return;
  }
  if (f.kind == Kind::kNop) return;
  auto it = streams_.find(f.stream);
  // Frames for a stream this side let go of are dropped.
  if (it == streams_.end()) return;
  Stream& s = *it->second;
  switch (f.kind) {
    case Kind::kData:
      if (!f.payload.empty() && !s.fin_received_) {
        // Bytes beyond the window: the peer ignores flow control.
        const size_t limit = std::max(config_.stream_window, InitialCredit());
        if (HasWindows(config_.framing) && s.in_bytes_ + f.payload.size() > limit) {
          Fail(Error::New("receive window exceeded"));
          return;
        }
        s.in_bytes_ += f.payload.size();
        buffered_ += f.payload.size();
        s.in_.push_back(std::move(f.payload));
      }
      break;
    case Kind::kFin:
      // A Sudoku reset comes with a close; the reader should see the reason, not an end.
      if (!s.reset_) s.fin_received_ = true;
      break;
    case Kind::kReset:
      s.reset_ = true;
      if (config_.framing == Framing::kSudoku) s.reset_reason_ = ResetReason(f.payload);
      break;
    case Kind::kWindow:
      if (config_.framing == Framing::kYamux) {
        s.send_limit_ += f.value;
      } else {
        // smux v2: the peer consumed `value` bytes (a counter that wraps) and takes `window`.
        const uint64_t consumed =
            (s.sent_ & ~uint64_t{0xffffffff}) | static_cast<uint64_t>(f.value);
        const uint64_t adjusted = consumed > s.sent_ ? consumed - (uint64_t{1} << 32) : consumed;
        s.send_limit_ = adjusted + f.window;
      }
      break;
    default:
      break;
  }
  if (f.fin) s.fin_received_ = true;
  s.Wake();
}

void Session::HandleOpen(Frame& f) {
  if (config_.framing == Framing::kSudoku) {
    // Only clients open, never with id 0; a repeated id leaves the live stream alone.
    const char* refusal = role_ == Role::kClient                      ? "unexpected open"
                          : f.stream == 0                             ? "invalid stream id"
                          : streams_.count(f.stream) != 0             ? "stream already exists"
                          : backlog_.size() >= config_.accept_backlog ? "accept queue full"
                                                                      : nullptr;
    if (refusal) {
      Queue(EncodeReset(config_.framing, f.stream, refusal));
      return;
    }
  }
  if (streams_.count(f.stream) != 0 || backlog_.size() >= config_.accept_backlog || going_away_) {
    if (streams_.count(f.stream) == 0) Queue(EncodeReset(config_.framing, f.stream));
    return;
  }
  auto s = std::make_shared<Stream>(shared_from_this(), f.stream, executor_);
  s->send_limit_ = InitialCredit();
  if (config_.framing == Framing::kYamux) {
    s->send_limit_ += f.value;
    // Accept it at once, announcing our window.
    Queue(EncodeWindow(config_.framing, f.stream, WindowDelta(), 0, true));
  }
  streams_[f.stream] = s;
  ++num_streams_;
  if (config_.framing == Framing::kSudoku) {
    s->open_payload_ = std::move(f.payload);
  } else if (!f.payload.empty()) {
    s->in_bytes_ += f.payload.size();
    buffered_ += f.payload.size();
    s->in_.push_back(std::move(f.payload));
  }
  if (f.fin) s->fin_received_ = true;
  backlog_.push_back(std::move(s));
  accept_wake_.Wake();
}

void Session::Forget(uint32_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Drained(it->second->in_bytes_);
  streams_.erase(it);
  --num_streams_;
}

void Session::Drained(size_t n) {
  const bool was_full = buffered_ >= config_.session_buffer;
  buffered_ -= std::min(buffered_, n);
  if (was_full && buffered_ < config_.session_buffer) drained_wake_.Wake();
}

Task<Result<StreamPtr>> Session::Open(std::span<const uint8_t> payload) {
  auto user = co_await asio::this_coro::executor;
  auto task = OpenHere(user, std::vector<uint8_t>(payload.begin(), payload.end()));
  Result<StreamPtr> out = co_await OnExecutor(std::move(task));
  co_return out;
}

uint32_t NextFreeStreamID(uint32_t& next, const std::map<uint32_t, StreamPtr>& in_use) {
  for (;;) {
    const uint32_t id = next++;
    if (id != 0 && in_use.count(id) == 0) return id;
  }
}

Task<Result<StreamPtr>> Session::OpenHere(conn::Executor user, std::vector<uint8_t> payload) {
  if (closed_) co_return err_ ? err_ : kSessionClosed;
  if (going_away_) co_return Error::New("session is going away");
  if (payload.size() > kSudokuMaxPayload)
    co_return Errorf("mux open failed: mux payload too large: %d", int(payload.size()));
  uint32_t id = next_id_;
  if (config_.framing == Framing::kSudoku) {
    id = NextFreeStreamID(next_id_, streams_);
  } else {
    next_id_ += 2;
  }
  auto s = std::make_shared<Stream>(shared_from_this(), id, std::move(user));
  s->send_limit_ = InitialCredit();
  streams_[id] = s;
  ++num_streams_;
  Queue(EncodeOpen(config_.framing, id, WindowDelta(), payload));
  co_return s;
}

Task<Result<StreamPtr>> Session::Accept() {
  auto task = AcceptHere();
  Result<StreamPtr> out = co_await OnExecutor(std::move(task));
  co_return out;
}

Task<Result<StreamPtr>> Session::AcceptHere() {
  auto self = shared_from_this();
  while (backlog_.empty() && !closed_)
    co_await accept_wake_.Wait();
  if (backlog_.empty()) co_return err_ ? err_ : kSessionClosed;
  StreamPtr s = std::move(backlog_.front());
  backlog_.pop_front();
  co_return s;
}

// ---- Stream ----

void Stream::Wake() {
  readable_.Wake();
  writable_.Wake();
}

Error Stream::Broken() const {
  if (closed_) return conn::kClosed;
  if (reset_) return reset_reason_ ? reset_reason_ : kStreamReset;
  if (session_->closed_) return conn::kClosedPipe;
  return {};
}

Task<IoResult> Stream::ReadHere(std::span<uint8_t> p) {
  auto self = shared_from_this();
  if (p.empty()) co_return IoResult{};
  for (;;) {
    if (closed_) co_return IoResult{0, conn::kClosed};
    if (in_bytes_ > 0) {
      size_t n = 0;
      while (n < p.size() && !in_.empty()) {
        auto& front = in_.front();
        size_t take = std::min(p.size() - n, front.size() - in_at_);
        std::memcpy(p.data() + n, front.data() + in_at_, take);
        n += take;
        in_at_ += take;
        if (in_at_ == front.size()) {
          in_.pop_front();
          in_at_ = 0;
        }
      }
      in_bytes_ -= n;
      consumed_ += static_cast<uint32_t>(n);
      session_->Drained(n);
      const auto& cfg = session_->config_;
      // Credit the peer once half the window was read. smux v2 also tells at the first read:
      // until then its peer assumes a window of only 256 KiB, and a larger window of ours
      // would otherwise never be announced before the peer stops.
      const bool first_smux_read = cfg.framing == Framing::kSmuxV2 && consumed_ == n;
      if (HasWindows(cfg.framing) && !fin_received_ &&
          (consumed_ - announced_ >= cfg.stream_window / 2 || first_smux_read)) {
        const uint32_t value = cfg.framing == Framing::kYamux ? consumed_ - announced_ : consumed_;
        session_->Queue(EncodeWindow(cfg.framing, id_, value, cfg.stream_window));
        announced_ = consumed_;
      }
      co_return IoResult{n, {}};
    }
    if (fin_received_) co_return IoResult{0, conn::kEOF};
    if (Error err = Broken()) co_return IoResult{0, err};
    if (Passed(read_deadline_)) co_return IoResult{0, conn::kTimeout};
    co_await readable_.Wait(read_deadline_);
  }
}

Task<IoResult> Stream::WriteHere(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  const auto& cfg = session_->config_;
  size_t done = 0;
  uint64_t last = 0;
  while (done < p.size()) {
    if (fin_sent_ && !closed_) co_return IoResult{done, conn::kClosedPipe};
    if (Error err = Broken()) co_return IoResult{done, err};
    if (Passed(write_deadline_)) co_return IoResult{done, conn::kTimeout};
    uint64_t credit =
        !HasWindows(cfg.framing) ? UINT64_MAX : (send_limit_ > sent_ ? send_limit_ - sent_ : 0);
    if (credit == 0 || session_->queued_bytes_ >= kQueueHighWater) {
      if (credit != 0) {
        co_await session_->WaitSent(session_->queued_seq_);
      } else {
        co_await writable_.Wait(write_deadline_);
      }
      continue;
    }
    const size_t n = std::min<uint64_t>({p.size() - done, cfg.max_frame, credit});
    last = session_->Queue(EncodeData(cfg.framing, id_, p.subspan(done, n)));
    sent_ += n;
    done += n;
  }
  if (last != 0) co_await session_->WaitSent(last);
  if (session_->closed_ && session_->sent_seq_ < last) co_return IoResult{0, conn::kClosedPipe};
  co_return IoResult{done, {}};
}

Error Stream::Close() {
  asio::post(session_->executor_, [self = shared_from_this()] { self->CloseHere(); });
  return {};
}

void Stream::CloseHere() {
  if (closed_) return;
  CloseWriteHere();
  closed_ = true;
  session_->Forget(id_);
  in_.clear();
  in_bytes_ = 0;
  Wake();
}

Error Stream::CloseWrite() {
  asio::post(session_->executor_, [self = shared_from_this()] { self->CloseWriteHere(); });
  return {};
}

void Stream::CloseWriteHere() {
  if (fin_sent_ || closed_) return;
  fin_sent_ = true;
  if (!reset_) session_->Queue(EncodeFin(session_->config_.framing, id_));
  Wake();
}

Error Stream::SetWriteDeadline(conn::Deadline t) {
  asio::post(session_->executor_, [self = shared_from_this(), t] {
    self->write_deadline_ = t;
    self->writable_.Wake();
  });
  return {};
}

}  // namespace tarsel::transport::mux
