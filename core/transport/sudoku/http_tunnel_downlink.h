#pragma once
// The downlink of a stream or poll session between its pipe and its pulls. A reader drains the
// pipe ahead of the pulls, on the pipe's executor, so the tunnel end never waits for a pull's
// HTTP write or for the client's next pull; it stops while the bytes no pull has acknowledged
// fill the memory bound. Each segment stays in the block it was read into, with room around it
// for the framing of a chunk (size line in front, CR LF behind), so a stream pull sends it as it
// lies, with no copy, and a later pull sends it again from any acknowledged offset. Dropping
// acknowledged bytes frees whole blocks from the front; a partly acknowledged block gives its
// spent front to the next size line.
//
// The reader appends and the running pull reads and acknowledges, on two threads: the segment
// list is under a lock, the bytes of a segment are never touched by the reader once appended,
// and a wait on either side is woken by a cancel posted to the waiter's own executor.
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "common/buf/buffer.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku {

class UnacknowledgedDownlink : public std::enable_shared_from_this<UnacknowledgedDownlink> {
 public:
  explicit UnacknowledgedDownlink(size_t memory_bound) : memory_bound_(memory_bound) {}

  // Starts the reader of `from` on its executor; it ends with `from`'s end or error, or Stop.
  void StartReading(conn::ConnPtr from);
  // Stops the reader (it may be waiting for room) and wakes the pull.
  void Stop();

  // Stream offsets: bytes before Base() are acknowledged, Sent() is the end of what was read.
  uint64_t Base();
  uint64_t Sent();
  // The memory the segments hold (whole blocks, however full): what the bound counts.
  size_t HeldMemory();
  size_t SegmentCount();

  // Forgets the bytes before `off`; false, nothing forgotten, when `off` is outside
  // [Base(), Sent()]. Only the running pull calls it, before it sends.
  bool Acknowledge(uint64_t off);

  enum class Waited { kSegment, kEnd, kFailed, kTimeout };
  // Waits until segment `i` was read (kSegment), the pipe ended after the last segment (kEnd)
  // or failed (kFailed), `until` passed or WakePull was called (kTimeout).
  conn::Task<Waited> WaitForSegment(size_t i, conn::Deadline until);
  // Wakes a WaitForSegment at once (a newer pull cuts the running one off).
  void WakePull();

  // Segment i's bytes (the first one without its acknowledged front).
  std::span<const uint8_t> Segment(size_t i);
  // The memory segment i holds, as the bound counts it.
  size_t SegmentMemory(size_t i);
  // Segment i framed as one chunk of a chunked body, written into the room around its bytes.
  std::span<const uint8_t> StreamChunk(size_t i);

 private:
  using TimerPtr = std::shared_ptr<boost::asio::steady_timer>;
  static conn::Task<void> ReadAhead(std::shared_ptr<UnacknowledgedDownlink> self,
                                    conn::ConnPtr from);
  // Under mu_: takes the waiting timer out and cancels it on its executor.
  static void WakeLocked(TimerPtr& waiting);

  const size_t memory_bound_;
  std::mutex mu_;
  std::deque<common::buf::Buffer> segments_;
  uint64_t base_ = 0;
  size_t held_ = 0;    // bytes in the segments
  size_t memory_ = 0;  // capacity of their blocks
  Error end_;          // how the pipe ended (kEOF: cleanly); none while it runs
  bool stopped_ = false;
  bool pull_woken_ = false;  // WakePull came during the current WaitForSegment
  TimerPtr reader_waiting_;
  TimerPtr pull_waiting_;
};

}  // namespace tarsel::transport::sudoku
