#include "transport/mkcp/conn.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>
#include <utility>

#include "common/net/conn/errors.h"
#include "common/net/conn/socket_buffers.h"

namespace tarsel::transport::mkcp {

namespace {

// Conversation ids of this process: a counter that starts at a random 16-bit value, so that
// ids differ between processes.
uint16_t NextConversationId() {
  static std::atomic<uint32_t> counter{std::random_device{}() & 0xffff};
  return static_cast<uint16_t>(counter.fetch_add(1) + 1);
}

bool Passed(conn::Deadline d) {
  return d != conn::kNoDeadline && conn::Clock::now() >= d;
}

}  // namespace

Result<std::shared_ptr<Conn>> Conn::Dial(conn::PacketConnPtr carrier, conn::Addr remote,
                                         const Config& cfg) {
  auto security = cfg.Security();
  if (!security) return security.error();
  cfg.WarnIfTtiClamped();
  conn::SetSocketBuffers(*carrier, kSocketBuffer);
  PacketWriter writer(*security, PacketHeader::New(cfg.Header));
  PacketReader reader(*security, PacketHeader::New(cfg.Header).Size());
  Send send = [carrier, remote](std::span<const std::vector<uint8_t>> datagrams) {
    return carrier->WriteManyTo(datagrams, remote);
  };
  auto c = std::make_shared<Conn>(carrier->get_executor(), cfg, std::move(writer),
                                  NextConversationId(), carrier->LocalAddr(), remote,
                                  std::move(send), [carrier] { carrier->Close(); });
  c->Start();
  boost::asio::co_spawn(c->executor_, c->ReadCarrier(carrier, std::move(reader)),
                        boost::asio::detached);
  return c;
}

Conn::Conn(conn::Executor executor, const Config& cfg, PacketWriter writer, uint16_t conv,
           conn::Addr local, conn::Addr remote, Send send, std::function<void()> closer)
    : executor_(std::move(executor)),
      cfg_(cfg),
      writer_(std::move(writer)),
      local_(std::move(local)),
      remote_(std::move(remote)),
      send_(std::move(send)),
      closer_(std::move(closer)),
      created_(conn::Clock::now()),
      conversation_(cfg, conv, cfg.SegmentSize(writer_.Overhead()), 0) {
  conversation_.signal_read = [this] { readable_.Wake(); };
  conversation_.signal_write = [this] { writable_.Wake(); };
}

void Conn::Start() {
  boost::asio::co_spawn(executor_, FlushLoop(), boost::asio::detached);
}

uint32_t Conn::Now() const {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(conn::Clock::now() - created_);
  return static_cast<uint32_t>(ms.count());
}

void Conn::WakeFlush() {
  flush_pending_ = true;
  flush_wake_.Wake();
}

void Conn::Input(const std::vector<Segment>& segments, bool flush_now) {
  const Conversation::InputOutcome out = conversation_.Input(segments, Now());
  if (out.flush) flush_wanted_ = true;
  if (flush_now) FlushIfWanted();
  if (out.terminate) Terminate();
}

void Conn::FlushIfWanted() {
  if (!std::exchange(flush_wanted_, false)) return;
  WakeFlush();
}

void Conn::Terminate() {
  if (done_) return;
  conversation_.EnterTerminated(Now());
  done_ = true;
  flush_wake_.Wake();
  if (closer_) std::exchange(closer_, nullptr)();
}

conn::Task<void> Conn::FlushLoop() {
  auto self = shared_from_this();
  const auto tti = std::chrono::milliseconds(cfg_.Tti());
  conn::Deadline next_tick = conn::Clock::now() + tti;
  std::vector<std::vector<uint8_t>> datagrams;
  while (!done_) {
    if (!flush_pending_) co_await flush_wake_.Wait(next_tick);
    if (done_) break;
    flush_pending_ = false;
    const auto now = conn::Clock::now();
    while (next_tick <= now)
      next_tick += tti;
    datagrams.clear();
    const bool over = conversation_.Flush(
        Now(), [&](const Segment& s) { datagrams.push_back(writer_.Build(s)); });
    co_await WriteWithRetries(datagrams);
    if (over) Terminate();
  }
}

// A flush's datagrams go out together (one system call for a run of equal sizes where the
// socket can). A failed datagram is tried 5 times in all, 100 ms apart, then given up and the
// next one is sent: the retransmission logic sends data segments again later.
conn::Task<void> Conn::WriteWithRetries(std::span<const std::vector<uint8_t>> datagrams) {
  int failures = 0;
  while (!datagrams.empty()) {
    conn::IoResult r = co_await send_(datagrams);
    const size_t sent = std::min(r.n, datagrams.size());
    datagrams = datagrams.subspan(sent);
    if (!r.err || datagrams.empty()) continue;
    if (sent > 0) failures = 0;
    boost::asio::steady_timer pause(executor_, std::chrono::milliseconds(100));
    boost::system::error_code ec;
    co_await pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (++failures == 5) {
      datagrams = datagrams.subspan(1);
      failures = 0;
    }
  }
}

// After each awaited datagram the ones already queued are taken without waiting, and the whole
// burst is answered by one flush: acknowledgements of many segments in one datagram instead of
// one datagram per segment received.
conn::Task<void> Conn::ReadCarrier(conn::PacketConnPtr carrier, PacketReader reader) {
  auto self = shared_from_this();
  std::vector<conn::PacketRead> burst;
  for (;;) {
    burst.clear();
    burst.push_back(co_await carrier->WaitReadFrom());
    if (!burst.front().err) carrier->TryReadMany(burst, kReadBurst);
    for (conn::PacketRead& r : burst) {
      if (r.data.Len() == 0 || done_) continue;
      const std::vector<Segment> segments = reader.Read(r.data.Bytes());
      if (!segments.empty()) Input(segments, false);
    }
    FlushIfWanted();
    if (burst.front().err) co_return;
  }
}

conn::Task<conn::IoResult> Conn::Read(std::span<uint8_t> p) {
  auto self = shared_from_this();
  for (;;) {
    // Taking bytes changes nothing a flush would send: the window this end advertises follows
    // the segments received, not the reads, so a read wakes no flush.
    const size_t n = conversation_.Take(p);
    if (n > 0) co_return conn::IoResult{n, {}};
    if (conversation_.ReadAtEnd()) co_return conn::IoResult{0, conn::kEOF};
    if (Passed(read_deadline_)) co_return conn::IoResult{0, conn::kTimeout};
    co_await readable_.Wait(read_deadline_);
  }
}

conn::Task<conn::IoResult> Conn::Write(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  const size_t mss = conversation_.mss();
  size_t queued = 0;
  while (queued < p.size()) {
    const std::span<const uint8_t> chunk = p.subspan(queued, std::min(mss, p.size() - queued));
    const Conversation::QueueOutcome outcome = conversation_.Queue(chunk);
    if (outcome == Conversation::QueueOutcome::kClosed)
      co_return conn::IoResult{queued, conn::kClosedPipe};
    if (outcome == Conversation::QueueOutcome::kQueued) {
      queued += chunk.size();
      WakeFlush();
      continue;
    }
    if (Passed(write_deadline_)) co_return conn::IoResult{queued, conn::kTimeout};
    co_await writable_.Wait(write_deadline_);
  }
  co_return conn::IoResult{queued, {}};
}

Error Conn::Close() {
  bool run_terminate = false;
  Error err = conversation_.Close(Now(), run_terminate);
  if (!err) WakeFlush();
  if (run_terminate) Terminate();
  return err;
}

Error Conn::SetReadDeadline(conn::Deadline t) {
  if (conversation_.state() != ConnState::kOpen) return conn::kClosed;
  read_deadline_ = t;
  readable_.Wake();
  return {};
}

Error Conn::SetWriteDeadline(conn::Deadline t) {
  if (conversation_.state() != ConnState::kOpen) return conn::kClosed;
  write_deadline_ = t;
  writable_.Wake();
  return {};
}

}  // namespace tarsel::transport::mkcp
