#include "common/net/deadline/pipe.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "common/net/deadline/pipe_deadline.h"

namespace tarsel::common::net::deadline {
namespace {

namespace asio = boost::asio;
using conn::Addr;
using conn::IoResult;
using tarsel::Error;

// One direction: the bytes the current writer offers.
struct Lane {
  std::span<const uint8_t> offered;
  bool has_offer = false;
  bool writing = false;  // a Write owns the lane; later writers wait for it
};

// Everything both ends share. Only coroutines on `strand` touch the lanes and the deadlines;
// `closed` is also read by the setters on the caller's thread.
struct Shared {
  Shared(conn::Executor e, bool half) : ex(e), strand(asio::make_strand(e)), half_close(half) {}
  conn::Executor ex;
  asio::strand<conn::Executor> strand;
  const bool half_close;
  Lane lanes[2];  // lanes[i]: written by end i, read by end 1 - i
  // Each end's two sides; Close shuts both.
  std::atomic<bool> read_closed[2] = {false, false};
  std::atomic<bool> write_closed[2] = {false, false};
  PipeDeadline read_deadline[2];
  PipeDeadline write_deadline[2];
  conn::ReadWaitOptions read_wait[2];

  bool Closed(int end) const { return read_closed[end] && write_closed[end]; }
  bool EitherClosed() const { return Closed(0) || Closed(1); }
  // Writes of `end` fail once its write side or the other end's read side is shut.
  bool WriteShut(int end) const { return write_closed[end] || read_closed[1 - end]; }
  void WakeAll() {
    for (int i = 0; i < 2; ++i) {
      read_deadline[i].Wake();
      write_deadline[i].Wake();
    }
  }
};

Error PipeError(const char* op, const Error& cause) {
  if (cause == conn::kEOF || cause == conn::kClosedPipe) return cause;
  return conn::OpError(op, "pipe", "", "", cause);
}

// Waits on the strand until the other end offers bytes. On success the caller takes what it
// wants of `lanes[1 - me].offered` and reports it with Took, before it suspends again.
Task<Error> WaitForOffer(std::shared_ptr<Shared> s, int me) {
  Lane& lane = s->lanes[1 - me];
  for (;;) {
    if (s->read_closed[me]) co_return conn::kClosedPipe;
    if (s->write_closed[1 - me]) co_return conn::kEOF;
    if (s->read_deadline[me].Passed()) co_return PipeError("read", conn::kTimeout);
    if (lane.has_offer) co_return Error{};
    co_await s->read_deadline[me].Wait();
  }
}

void Took(Shared& s, int me, size_t n) {
  Lane& lane = s.lanes[1 - me];
  lane.offered = lane.offered.subspan(n);
  if (lane.offered.empty()) lane.has_offer = false;
  s.write_deadline[1 - me].Wake();
}

Task<IoResult> ReadOnStrand(std::shared_ptr<Shared> s, int me, std::span<uint8_t> p) {
  Error err = co_await WaitForOffer(s, me);
  if (err) co_return IoResult{0, std::move(err)};
  std::span<const uint8_t> offered = s->lanes[1 - me].offered;
  const size_t n = std::min(p.size(), offered.size());
  if (n > 0) std::memcpy(p.data(), offered.data(), n);
  Took(*s, me, n);
  co_return IoResult{n, {}};
}

Task<conn::BufferRead> ReadBufferOnStrand(std::shared_ptr<Shared> s, int me) {
  Error err = co_await WaitForOffer(s, me);
  if (err) co_return conn::BufferRead{{}, std::move(err)};
  const conn::ReadWaitOptions& options = s->read_wait[me];
  buf::Buffer b = options.NewBuffer();
  Took(*s, me, b.Write(s->lanes[1 - me].offered));
  b.OverCap(options.rear_headroom);
  co_return conn::BufferRead{std::move(b), {}};
}

Task<IoResult> WriteOnStrand(std::shared_ptr<Shared> s, int me, std::span<const uint8_t> p) {
  Lane& lane = s->lanes[me];
  PipeDeadline& deadline = s->write_deadline[me];
  if (s->WriteShut(me)) co_return IoResult{0, conn::kClosedPipe};
  if (deadline.Passed()) co_return IoResult{0, PipeError("write", conn::kTimeout)};
  // One Write at a time: the reader takes the offered bytes in order, so a second writer
  // replacing the offer would lose the first one's rest.
  while (lane.writing) {
    co_await deadline.Wait();
    if (s->WriteShut(me)) co_return IoResult{0, conn::kClosedPipe};
    if (deadline.Passed()) co_return IoResult{0, PipeError("write", conn::kTimeout)};
  }
  lane.writing = true;
  lane.offered = p;
  lane.has_offer = true;  // an empty write still waits for one read to take it
  s->read_deadline[1 - me].Wake();
  IoResult result;
  for (;;) {
    co_await deadline.Wait();
    result.n = p.size() - lane.offered.size();
    if (!lane.has_offer) break;
    if (s->WriteShut(me)) {
      result.err = conn::kClosedPipe;
    } else if (deadline.Passed()) {
      result.err = PipeError("write", conn::kTimeout);
    }
    if (result.err) break;
  }
  lane.offered = {};
  lane.has_offer = false;
  lane.writing = false;
  deadline.Wake();  // the next writer in line
  co_return result;
}

// Runs `body` on the pipe's strand and resumes the caller on its own executor.
template <class T>
Task<T> OnStrand(std::shared_ptr<Shared> s, Task<T> body) {
  auto on_strand = asio::co_spawn(s->strand, std::move(body), asio::use_awaitable);
  T result = co_await std::move(on_strand);
  co_return result;
}

class PipeEnd final : public conn::Conn, public conn::ReadWaiter {
 public:
  PipeEnd(std::shared_ptr<Shared> shared, int side) : s_(std::move(shared)), me_(side) {}
  // A dropped end can never be read or written again: the other side learns it as a close.
  ~PipeEnd() override { Close(); }

  conn::Executor get_executor() override { return s_->ex; }

  conn::Task<IoResult> Read(std::span<uint8_t> p) override {
    return OnStrand(s_, ReadOnStrand(s_, me_, p));
  }
  conn::Task<IoResult> Write(std::span<const uint8_t> p) override {
    return OnStrand(s_, WriteOnStrand(s_, me_, p));
  }

  bool InitializeReadWaiter(const conn::ReadWaitOptions& options) override {
    asio::post(s_->strand, [s = s_, me = me_, options] { s->read_wait[me] = options; });
    return false;
  }

  conn::Task<conn::BufferRead> WaitReadBuffer() override {
    return OnStrand(s_, ReadBufferOnStrand(s_, me_));
  }

  Error Close() override {
    bool was_read_closed = s_->read_closed[me_].exchange(true);
    bool was_write_closed = s_->write_closed[me_].exchange(true);
    if (!was_read_closed || !was_write_closed) Wake();
    return {};
  }
  // Without half-close, closing the write side closes the end (the other side's reads end).
  Error CloseWrite() override {
    if (!s_->half_close) return Close();
    if (!s_->write_closed[me_].exchange(true)) Wake();
    return {};
  }
  Error CloseRead() {
    if (!s_->half_close) return Close();
    if (!s_->read_closed[me_].exchange(true)) Wake();
    return {};
  }

  Addr LocalAddr() override { return Addr::Custom("pipe", "pipe"); }
  Addr RemoteAddr() override { return Addr::Custom("pipe", "pipe"); }

  Error SetDeadline(conn::Deadline t) override { return SetOn(true, true, t); }
  Error SetReadDeadline(conn::Deadline t) override { return SetOn(true, false, t); }
  Error SetWriteDeadline(conn::Deadline t) override { return SetOn(false, true, t); }

 private:
  void Wake() {
    asio::post(s_->strand, [s = s_] { s->WakeAll(); });
  }

  // The deadlines live on the strand; an operation started after this call is queued on the
  // strand behind the change, so it sees the new deadline.
  Error SetOn(bool read, bool write, conn::Deadline t) {
    if (s_->EitherClosed()) return conn::kClosedPipe;
    asio::post(s_->strand, [s = s_, me = me_, read, write, t] {
      if (read) s->read_deadline[me].Set(t);
      if (write) s->write_deadline[me].Set(t);
    });
    return {};
  }

  std::shared_ptr<Shared> s_;
  int me_;
};

}  // namespace

std::pair<conn::ConnPtr, conn::ConnPtr> Pipe(conn::Executor ex) {
  auto shared = std::make_shared<Shared>(std::move(ex), false);
  return {std::make_shared<PipeEnd>(shared, 0), std::make_shared<PipeEnd>(shared, 1)};
}

std::pair<conn::ConnPtr, conn::ConnPtr> HalfPipe(conn::Executor ex) {
  auto shared = std::make_shared<Shared>(std::move(ex), true);
  return {std::make_shared<PipeEnd>(shared, 0), std::make_shared<PipeEnd>(shared, 1)};
}

Error CloseRead(conn::Conn& c) {
  auto* end = dynamic_cast<PipeEnd*>(&c);
  return end ? end->CloseRead() : c.Close();
}

bool IsPipe(const conn::Conn* c) {
  return dynamic_cast<const PipeEnd*>(c) != nullptr;
}

}  // namespace tarsel::common::net::deadline
