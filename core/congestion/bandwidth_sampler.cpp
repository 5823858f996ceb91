#include "congestion/bandwidth_sampler.h"

#include <algorithm>

namespace tarsel::congestion {

uint64_t MaxAckHeightTracker::Update(uint64_t bandwidth, bool is_new_max_bandwidth, uint64_t round,
                                     int64_t last_sent, Clock::time_point ack_time,
                                     uint64_t newly_acked) {
  if (reduce_on_bandwidth_increase_ && is_new_max_bandwidth) {
    const ExtraAckedEvent kept[] = {filter_.GetBest(), filter_.GetSecondBest(),
                                    filter_.GetThirdBest()};
    filter_.Clear();
    for (const ExtraAckedEvent& e : kept) {
      const uint64_t expected = BytesFromBandwidthAndTime(bandwidth, e.time_delta);
      if (expected < e.bytes_acked) {
        filter_.Update({e.bytes_acked - expected, e.bytes_acked, e.time_delta, e.round}, e.round);
      }
    }
  }
  if (epoch_start_ != Clock::time_point{}) {
    const uint64_t expected = BytesFromBandwidthAndTime(bandwidth, ack_time - epoch_start_);
    if (epoch_bytes_ > static_cast<uint64_t>(static_cast<double>(expected) * threshold_)) {
      epoch_bytes_ += newly_acked;
      const uint64_t extra = epoch_bytes_ - expected;
      filter_.Update({extra, epoch_bytes_, ack_time - epoch_start_, 0}, round);
      return extra;
    }
  }
  epoch_bytes_ = newly_acked;
  epoch_start_ = ack_time;
  last_sent_before_epoch_ = last_sent;
  ++epochs_;
  return 0;
}

void MaxAckHeightTracker::Reset(const ExtraAckedEvent& zero, uint64_t round) {
  ExtraAckedEvent e = zero;
  e.round = round;
  filter_.Reset(e, round);
}

void BandwidthSampler::UpdateRecentAckPoints(Clock::time_point t, uint64_t acked) {
  AckPoint& recent = recent_ack_points_[1];
  if (t < recent.ack_time) {
    recent.ack_time = t;
  } else if (t > recent.ack_time) {
    recent_ack_points_[0] = recent;
    recent.ack_time = t;
  }
  recent.total_bytes_acked = acked;
}

BandwidthSampler::AckPoint BandwidthSampler::LessRecentPoint() const {
  return recent_ack_points_[0].total_bytes_acked != 0 ? recent_ack_points_[0]
                                                      : recent_ack_points_[1];
}

void BandwidthSampler::OnPacketSent(Clock::time_point sent, int64_t packet_number, uint64_t bytes,
                                    uint64_t bytes_in_flight, bool retransmittable) {
  last_sent_packet_ = packet_number;
  if (!retransmittable) return;
  total_bytes_sent_ += bytes;
  if (bytes_in_flight == 0) {
    // A new burst: an idle period must not lower the next sample.
    last_acked_packet_ack_time_ = sent;
    if (overestimate_avoidance_) {
      recent_ack_points_ = {};
      UpdateRecentAckPoints(sent, total_bytes_acked_);
      a0_candidates_.clear();
      a0_candidates_.push_back(recent_ack_points_[1]);
    }
    total_bytes_sent_at_last_acked_packet_ = total_bytes_sent_;
    last_acked_packet_sent_time_ = sent;
  }
  // Only numbers above the last one held are taken.
  if (packet_number == -1 ||
      (first_packet_ != -1 &&
       packet_number < first_packet_ + static_cast<int64_t>(states_.size()))) {
    return;
  }
  if (first_packet_ == -1) {
    first_packet_ = packet_number;
  } else {
    while (first_packet_ + static_cast<int64_t>(states_.size()) < packet_number) {
      states_.emplace_back();
    }
  }
  states_.emplace_back(
      StateOnSentPacket{sent, bytes, total_bytes_sent_at_last_acked_packet_,
                        last_acked_packet_sent_time_, last_acked_packet_ack_time_,
                        SendTimeState{true, is_app_limited_, total_bytes_sent_, total_bytes_acked_,
                                      total_bytes_lost_, bytes_in_flight + bytes}});
  ++present_;
}

const BandwidthSampler::StateOnSentPacket* BandwidthSampler::Find(int64_t packet_number) const {
  if (first_packet_ == -1 || packet_number < first_packet_ ||
      packet_number >= first_packet_ + static_cast<int64_t>(states_.size())) {
    return nullptr;
  }
  const auto& slot = states_[static_cast<size_t>(packet_number - first_packet_)];
  return slot ? &*slot : nullptr;
}

void BandwidthSampler::RemoveObsoletePackets(int64_t packet_number) {
  while (!states_.empty() && first_packet_ < packet_number) {
    if (states_.front()) --present_;
    states_.pop_front();
    ++first_packet_;
  }
  PopAbsentFront();
}

void BandwidthSampler::Forget(int64_t packet_number) {
  if (!Find(packet_number)) return;
  states_[static_cast<size_t>(packet_number - first_packet_)].reset();
  --present_;
  PopAbsentFront();
}

void BandwidthSampler::PopAbsentFront() {
  while (!states_.empty() && !states_.front()) {
    states_.pop_front();
    ++first_packet_;
  }
  if (states_.empty()) first_packet_ = -1;
}

void BandwidthSampler::OnAppLimited() {
  is_app_limited_ = true;
  end_of_app_limited_phase_ = last_sent_packet_;
}

void BandwidthSampler::EnableOverestimateAvoidance() {
  if (overestimate_avoidance_) return;
  overestimate_avoidance_ = true;
  tracker_.SetThreshold(2.0);
}

std::optional<BandwidthSampler::AckPoint> BandwidthSampler::ChooseA0Point(
    uint64_t total_bytes_acked) {
  if (a0_candidates_.empty()) return std::nullopt;
  if (a0_candidates_.size() == 1) return a0_candidates_.front();
  for (size_t i = 1; i < a0_candidates_.size(); ++i) {
    if (a0_candidates_[i].total_bytes_acked > total_bytes_acked) {
      const AckPoint chosen = a0_candidates_[i - 1];
      a0_candidates_.erase(a0_candidates_.begin(),
                           a0_candidates_.begin() + static_cast<std::ptrdiff_t>(i - 1));
      return chosen;
    }
  }
  const AckPoint chosen = a0_candidates_.back();
  a0_candidates_.erase(a0_candidates_.begin(), a0_candidates_.end() - 1);
  return chosen;
}

BandwidthSampler::Sample BandwidthSampler::OnPacketAcknowledged(Clock::time_point now,
                                                                int64_t packet_number) {
  last_acked_packet_ = packet_number;
  const StateOnSentPacket* found = Find(packet_number);
  if (!found) return {};
  const StateOnSentPacket state = *found;
  total_bytes_acked_ += state.size;
  total_bytes_sent_at_last_acked_packet_ = state.send_time_state.total_bytes_sent;
  last_acked_packet_sent_time_ = state.sent_time;
  last_acked_packet_ack_time_ = now;
  if (overestimate_avoidance_) UpdateRecentAckPoints(now, total_bytes_acked_);
  if (is_app_limited_ &&
      (end_of_app_limited_phase_ == -1 || packet_number > end_of_app_limited_phase_)) {
    is_app_limited_ = false;
  }
  if (state.last_acked_packet_sent_time == Clock::time_point{}) return {};

  uint64_t send_rate = kInfiniteBandwidth;
  if (state.sent_time > state.last_acked_packet_sent_time) {
    send_rate = BandwidthFromDelta(
        state.send_time_state.total_bytes_sent - state.total_bytes_sent_at_last_acked_packet,
        state.sent_time - state.last_acked_packet_sent_time);
  }
  AckPoint a0{state.last_acked_packet_ack_time, state.send_time_state.total_bytes_acked};
  if (overestimate_avoidance_) {
    if (auto chosen = ChooseA0Point(state.send_time_state.total_bytes_acked)) a0 = *chosen;
  }
  if (now - a0.ack_time <= Duration{0}) return {};
  const uint64_t ack_rate =
      BandwidthFromDelta(total_bytes_acked_ - a0.total_bytes_acked, now - a0.ack_time);
  return {std::min(send_rate, ack_rate), now - state.sent_time, send_rate, state.send_time_state};
}

uint64_t BandwidthSampler::OnAckEventEnd(uint64_t bandwidth, bool is_new_max, uint64_t round) {
  const uint64_t newly = total_bytes_acked_ - total_bytes_acked_after_last_ack_event_;
  if (newly == 0) return 0;
  total_bytes_acked_after_last_ack_event_ = total_bytes_acked_;
  const uint64_t extra = tracker_.Update(bandwidth, is_new_max, round, last_sent_packet_,
                                         last_acked_packet_ack_time_, newly);
  if (overestimate_avoidance_ && extra == 0) a0_candidates_.push_back(LessRecentPoint());
  return extra;
}

CongestionEventSample BandwidthSampler::OnCongestionEvent(Clock::time_point now,
                                                          const std::vector<AckedPacketInfo>& acked,
                                                          const std::vector<LostPacketInfo>& lost,
                                                          uint64_t best_bandwidth,
                                                          uint64_t upper_bound, uint64_t round) {
  CongestionEventSample result;
  SendTimeState last_lost_state;
  int64_t last_lost_packet = -1;
  for (const LostPacketInfo& p : lost) {
    total_bytes_lost_ += p.bytes_lost;
    if (const StateOnSentPacket* s = Find(p.packet_number)) {
      last_lost_state = s->send_time_state;
      last_lost_packet = p.packet_number;
    }
  }
  if (acked.empty()) {
    result.last_packet_send_state = last_lost_state;
    return result;
  }
  SendTimeState last_acked_state;
  int64_t last_acked_packet = -1;
  for (const AckedPacketInfo& p : acked) {
    const Sample sample = OnPacketAcknowledged(now, p.packet_number);
    if (!sample.state.is_valid) continue;
    last_acked_state = sample.state;
    last_acked_packet = p.packet_number;
    if (sample.rtt != Duration{0}) result.sample_rtt = std::min(result.sample_rtt, sample.rtt);
    if (sample.bandwidth > result.sample_max_bandwidth) {
      result.sample_max_bandwidth = sample.bandwidth;
      result.sample_is_app_limited = sample.state.is_app_limited;
    }
  }
  if (!last_lost_state.is_valid) {
    result.last_packet_send_state = last_acked_state;
  } else if (!last_acked_state.is_valid) {
    result.last_packet_send_state = last_lost_state;
  } else {
    result.last_packet_send_state =
        last_lost_packet > last_acked_packet ? last_lost_state : last_acked_state;
  }
  const bool is_new_max = result.sample_max_bandwidth > best_bandwidth;
  const uint64_t bandwidth = std::max(result.sample_max_bandwidth, best_bandwidth);
  result.extra_acked = OnAckEventEnd(std::min(bandwidth, upper_bound), is_new_max, round);
  return result;
}

}  // namespace tarsel::congestion
