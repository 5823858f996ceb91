#pragma once
// UploadQueue: the upload bytes of one session in order, whether they come as numbered packets
// (packet-up, possibly out of order and over several connections) or as the body of one
// stream-up request.
//
// Bounded: a packet already read is dropped (a retransmission must not take a slot that is
// never freed), at most `max_packets` + 1 packets wait, and packets that wait behind a missing
// one hold at most `max_buffered_bytes`; beyond that the push fails with ErrBufferFull.
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "common/errors/errors.h"
#include "common/net/conn/conn.h"
#include "transport/xhttp/cross_signal.h"

namespace tarsel::transport::xhttp {

// kClosedPipe ("io: read/write on closed pipe") for a closed queue, and:
extern const Error ErrReaderExists;   // "uploadQueue.reader already exists"
extern const Error ErrQueueTooLarge;  // "packet queue is too large"
extern const Error ErrBufferFull;     // "upload buffer is full"

class UploadQueue {
 public:
  UploadQueue(int64_t max_packets, int64_t max_buffered_bytes);

  // Stores packet `seq`; waits while the queue is full.
  common::net::conn::Task<Error> Push(uint64_t seq, std::string payload);
  // Makes the queue carry a stream-up body from now on; fails when it has one already or is
  // closed.
  Error AttachStream();
  // Hands bytes of the attached stream over; waits until the reader took them.
  common::net::conn::Task<Error> PushStream(std::span<const uint8_t> bytes);
  // The attached stream ended (kEOF) or failed.
  void EndStream(Error err);

  // Reads the next bytes in order; kEOF once closed and drained. A passed deadline fails with
  // kTimeout and loses nothing.
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p,
                                                            common::net::conn::Deadline until = {});
  Error Close();
  bool Closed();
  // Returns once the queue is closed.
  common::net::conn::Task<void> WaitClosed();
  // Bytes of packets stored now (tests).
  int64_t BufferedBytes();

 private:
  std::mutex mutex_;
  CrossSignal pushed_;
  CrossSignal popped_;
  std::map<uint64_t, std::string> packets_;
  int64_t stored_bytes_ = 0;
  uint64_t next_seq_ = 0;
  std::string buf_;
  size_t buf_at_ = 0;
  bool closed_ = false;
  const int64_t max_packets_;
  const int64_t max_buffered_bytes_;
  bool stream_ = false;
  bool stream_ended_ = false;
  Error stream_err_;
};

}  // namespace tarsel::transport::xhttp
