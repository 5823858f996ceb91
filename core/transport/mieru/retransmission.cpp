#include "transport/mieru/retransmission.h"

#include <algorithm>

namespace tarsel::transport::mieru {

namespace {

int32_t Distance(uint32_t from, uint32_t to) {
  return static_cast<int32_t>(to - from);
}

}  // namespace

void RtoEstimator::Sample(Duration rtt) {
  if (!srtt_) {
    srtt_ = rtt;
    rttvar_ = rtt / 2;
  } else {
    const Duration delta = *srtt_ > rtt ? *srtt_ - rtt : rtt - *srtt_;
    rttvar_ = (rttvar_ * 3 + delta) / 4;
    srtt_ = (*srtt_ * 7 + rtt) / 8;
  }
  base_ = std::clamp(*srtt_ + std::max(Duration{1}, rttvar_ * 4), kMin, kMax);
  rto_ = base_;
}

void RtoEstimator::EndBackoff() {
  rto_ = base_;
}

void RtoEstimator::Backoff() {
  rto_ = std::min(rto_ * 2, kMax);
}

void RetransmitQueue::Sent(Metadata m, std::vector<uint8_t> payload,
                           RetransmitClock::time_point now) {
  entries_.push_back({m, std::move(payload), now, 1});
}

RetransmitQueue::Entry* RetransmitQueue::Acknowledge(uint32_t unack,
                                                     RetransmitClock::time_point now, bool ack) {
  std::optional<RetransmitClock::time_point> newest;
  bool resent = false;
  bool progress = false;
  expiries_ = 0;
  while (!entries_.empty() && Distance(entries_.front().metadata.sequence, unack) > 0) {
    const Entry& e = entries_.front();
    newest = e.sent;
    resent = resent || e.sends > 1;
    entries_.pop_front();
    progress = true;
  }
  if (progress) {
    duplicates_ = 0;
    if (!resent) {
      rto_.Sample(std::chrono::duration_cast<RtoEstimator::Duration>(now - *newest));
    } else {
      // Progress without a sample still ends the backoff: the path carries again.
      rto_.EndBackoff();
    }
    return nullptr;
  }
  if (!ack || entries_.empty() || entries_.front().metadata.sequence != unack) return nullptr;
  if (++duplicates_ != kDuplicatesForFastResend) return nullptr;
  Entry& front = entries_.front();
  front.sent = now;
  ++front.sends;
  return &front;
}

RetransmitQueue::Expiry RetransmitQueue::Expire(RetransmitClock::time_point now) {
  Expiry out;
  if (entries_.empty() || now < *Deadline()) return out;
  if (expiries_ >= kMaxExpiries) {
    out.peer_gone = true;
    return out;
  }
  const auto rto = rto_.Rto();
  for (Entry& e : entries_) {
    if (out.resend.size() == kResendBatch) break;
    // The oldest always goes: the peer's unack waits for it, whenever it went last.
    if (e.sent + rto > now && &e != &entries_.front()) continue;
    e.sent = now;
    ++e.sends;
    out.resend.push_back(&e);
  }
  if (!out.resend.empty()) {
    rto_.Backoff();
    ++expiries_;
  }
  return out;
}

std::optional<RetransmitClock::time_point> RetransmitQueue::Deadline() const {
  if (entries_.empty()) return std::nullopt;
  auto oldest = entries_.front().sent;
  for (const Entry& e : entries_)
    oldest = std::min(oldest, e.sent);
  return oldest + rto_.Rto();
}

}  // namespace tarsel::transport::mieru
