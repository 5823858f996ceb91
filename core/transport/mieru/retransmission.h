#pragma once
// Retransmission of a session's data segments on a UDP underlay. A sent segment is kept until
// the peer's unack sequence passes it. The retransmission timeout follows RFC 6298 (smoothed
// round trip and its variation, sampled only from segments sent once, doubled on each expiry);
// when it runs out, the oldest segment and those whose own timeout ran out are sent again. Three
// acknowledgements in a row that take nothing tell of a segment lost while later ones arrived: the
// oldest goes again at once (fast retransmit), without waiting for the timeout. kMaxExpiries
// expiries in a row with nothing heard from the peer in between mean the peer is gone.
//
// Pure state: the caller gives the time, so that tests drive it with a clock of their own.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "transport/mieru/metadata.h"

namespace tarsel::transport::mieru {

using RetransmitClock = std::chrono::steady_clock;

class RtoEstimator {
 public:
  using Duration = std::chrono::milliseconds;
  // Before the first sample; the lower bound is below RFC 6298's second, as the datagrams of
  // one underlay share one path whose round trip the samples soon give.
  static constexpr Duration kInitial{400};
  static constexpr Duration kMin{200};
  static constexpr Duration kMax{10000};

  Duration Rto() const { return rto_; }
  void Sample(Duration rtt);
  // Doubles the timeout (an expiry), up to kMax.
  void Backoff();
  // Back to the timeout the samples give.
  void EndBackoff();

 private:
  std::optional<Duration> srtt_;
  Duration rttvar_{0};
  Duration base_{kInitial};  // the timeout the samples give
  Duration rto_{kInitial};   // with the backoff applied
};

class RetransmitQueue {
 public:
  // Expiries in a row, without a word from the peer, after which it counts as gone.
  static constexpr int kMaxExpiries = 10;
  // Segments sent again at one expiry at most.
  static constexpr size_t kResendBatch = 16;

  struct Entry {
    Metadata metadata;
    std::vector<uint8_t> payload;
    RetransmitClock::time_point sent;
    int sends = 1;
  };

  void Sent(Metadata m, std::vector<uint8_t> payload, RetransmitClock::time_point now);
  // Acknowledgements that take nothing after which the oldest segment goes again.
  static constexpr int kDuplicatesForFastResend = 3;

  // The peer expects `unack` next: every segment before it arrived. Takes a round-trip sample
  // from the newest of them unless one of them was sent again (its answer may be for either
  // send, and the others waited behind it). The peer is heard from. With `ack`, the segment was
  // an acknowledgement: the oldest segment when it is to go again at once, else null.
  Entry* Acknowledge(uint32_t unack, RetransmitClock::time_point now, bool ack = false);

  struct Expiry {
    // Segments to send again (their flow-control fields are the caller's to refresh).
    std::vector<Entry*> resend;
    bool peer_gone = false;
  };
  // At or after Deadline: backs the timeout off and gives the segments due again, the oldest
  // among them whatever its own time.
  Expiry Expire(RetransmitClock::time_point now);
  // When the oldest segment's timeout runs out; none when nothing waits.
  std::optional<RetransmitClock::time_point> Deadline() const;

  bool Empty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }
  const RtoEstimator& Rto() const { return rto_; }

 private:
  std::deque<Entry> entries_;  // in sequence order
  RtoEstimator rto_;
  int expiries_ = 0;    // since the peer was last heard from
  int duplicates_ = 0;  // acknowledgements in a row that took nothing
};

}  // namespace tarsel::transport::mieru
