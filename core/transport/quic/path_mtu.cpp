#include "transport/quic/path_mtu.h"

#include <algorithm>

namespace tarsel::transport::quic {

namespace {

// A size is given up after this many of its probes are lost (RFC 8899's MAX_PROBES).
constexpr int kMaxProbes = 3;
// The search ends once the sizes it could still try are this close to one that passes.
constexpr size_t kResolution = 16;

}  // namespace

// The ceiling is tried first: most paths carry it, and then one probe suffices.
PathMtuSearch::PathMtuSearch(size_t start)
    : good_(std::clamp(start, kMinPacketSize, kMaxPacketSize)),
      bad_(kMaxPacketSize + 1),
      target_(good_ < kMaxPacketSize ? kMaxPacketSize : 0) {}

void PathMtuSearch::SetPeerLimit(uint64_t max_udp_payload_size) {
  const size_t limit = static_cast<size_t>(
      std::clamp<uint64_t>(max_udp_payload_size, kMinPacketSize, kMaxPacketSize));
  good_ = std::min(good_, limit);
  bad_ = std::min(bad_, limit + 1);
  target_ = std::min(target_, limit);
  if (target_ <= good_) target_ = 0;
}

size_t PathMtuSearch::NextProbe() const {
  return outstanding_ ? 0 : target_;
}

void PathMtuSearch::ChooseTarget() {
  target_ = bad_ - good_ > kResolution ? good_ + (bad_ - good_) / 2 : 0;
}

bool PathMtuSearch::OnProbeAcked() {
  outstanding_.reset();
  failures_ = 0;
  if (target_ <= good_) return false;
  good_ = target_;
  ChooseTarget();
  return true;
}

void PathMtuSearch::OnProbeLost() {
  outstanding_.reset();
  if (++failures_ < kMaxProbes) return;
  failures_ = 0;
  bad_ = target_;
  ChooseTarget();
}

}  // namespace tarsel::transport::quic
