#include "common/net/deadline/pipe.h"

#include <algorithm>
#include <cstring>

#include "common/net/deadline/pipe_deadline.h"

namespace tarsel::common::net::deadline {
namespace {

using conn::Addr;
using conn::IoResult;
using tarsel::Error;

// One direction: the bytes a writer offers and the coroutines waiting on either side.
struct Lane {
  std::span<const uint8_t> offered;
  bool has_offer = false;
};

struct Shared {
  explicit Shared(conn::Executor e) : ex(std::move(e)) {}
  conn::Executor ex;
  Lane lanes[2];  // lanes[i]: written by end i, read by end 1 - i
  bool closed[2] = {false, false};
  PipeDeadline read_deadline[2];
  PipeDeadline write_deadline[2];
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

class PipeEnd final : public conn::Conn {
 public:
  PipeEnd(std::shared_ptr<Shared> shared, int side) : s_(std::move(shared)), me_(side) {}

  conn::Executor get_executor() override { return s_->ex; }

  conn::Task<IoResult> Read(std::span<uint8_t> p) override {
    Lane& lane = s_->lanes[1 - me_];
    for (;;) {
      if (s_->closed[me_]) co_return IoResult{0, conn::kClosedPipe};
      if (s_->closed[1 - me_]) co_return IoResult{0, conn::kEOF};
      if (s_->read_deadline[me_].Passed()) co_return IoResult{0, PipeError("read", conn::kTimeout)};
      if (lane.has_offer) {
        size_t n = std::min(p.size(), lane.offered.size());
        if (n > 0) std::memcpy(p.data(), lane.offered.data(), n);
        lane.offered = lane.offered.subspan(n);
        if (lane.offered.empty()) lane.has_offer = false;
        s_->write_deadline[1 - me_].Wake();
        co_return IoResult{n, {}};
      }
      co_await s_->read_deadline[me_].Wait();
    }
  }

  conn::Task<IoResult> Write(std::span<const uint8_t> p) override {
    Lane& lane = s_->lanes[me_];
    if (s_->closed[me_] || s_->closed[1 - me_]) co_return IoResult{0, conn::kClosedPipe};
    if (s_->write_deadline[me_].Passed()) co_return IoResult{0, PipeError("write", conn::kTimeout)};
    lane.offered = p;
    lane.has_offer = true;
    s_->read_deadline[1 - me_].Wake();
    for (;;) {
      co_await s_->write_deadline[me_].Wait();
      const size_t taken = p.size() - lane.offered.size();
      if (!lane.has_offer) co_return IoResult{p.size(), {}};
      Error err;
      if (s_->closed[me_] || s_->closed[1 - me_]) {
        err = conn::kClosedPipe;
      } else if (s_->write_deadline[me_].Passed()) {
        err = PipeError("write", conn::kTimeout);
      }
      if (err) {
        lane.offered = {};
        lane.has_offer = false;
        co_return IoResult{taken, err};
      }
    }
  }

  Error Close() override {
    if (!s_->closed[me_]) {
      s_->closed[me_] = true;
      s_->WakeAll();
    }
    return {};
  }
  // A pipe end has no half-close of its own: closing ends the other side's reads.
  Error CloseWrite() override { return Close(); }

  Addr LocalAddr() override { return Addr::Custom("pipe", "pipe"); }
  Addr RemoteAddr() override { return Addr::Custom("pipe", "pipe"); }

  Error SetDeadline(conn::Deadline t) override {
    if (Error err = Check()) return err;
    s_->read_deadline[me_].Set(t);
    s_->write_deadline[me_].Set(t);
    return {};
  }
  Error SetReadDeadline(conn::Deadline t) override {
    if (Error err = Check()) return err;
    s_->read_deadline[me_].Set(t);
    return {};
  }
  Error SetWriteDeadline(conn::Deadline t) override {
    if (Error err = Check()) return err;
    s_->write_deadline[me_].Set(t);
    return {};
  }

 private:
  Error Check() const {
    if (s_->closed[0] || s_->closed[1]) return conn::kClosedPipe;
    return {};
  }

  std::shared_ptr<Shared> s_;
  int me_;
};

}  // namespace

std::pair<conn::ConnPtr, conn::ConnPtr> Pipe(conn::Executor ex) {
  auto shared = std::make_shared<Shared>(std::move(ex));
  return {std::make_shared<PipeEnd>(shared, 0), std::make_shared<PipeEnd>(shared, 1)};
}

bool IsPipe(const conn::Conn* c) {
  return dynamic_cast<const PipeEnd*>(c) != nullptr;
}

}  // namespace tarsel::common::net::deadline
