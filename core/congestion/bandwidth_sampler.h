#pragma once
// Delivery-rate samples for the BBR sender: every retransmittable packet records the
// connection's totals when sent; an acknowledgement turns the bytes delivered since that
// packet's reference point into a rate, bounded by the rate at which they were sent. It also
// measures ACK aggregation, and can pick an earlier reference point after aggregated
// acknowledgements so that they do not inflate the estimate.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "congestion/congestion_controller.h"
#include "congestion/windowed_filter.h"

namespace tarsel::congestion {

struct SendTimeState {
  bool is_valid = false;
  bool is_app_limited = false;
  uint64_t total_bytes_sent = 0;
  uint64_t total_bytes_acked = 0;
  uint64_t total_bytes_lost = 0;
  uint64_t bytes_in_flight = 0;
};

struct CongestionEventSample {
  uint64_t sample_max_bandwidth = 0;
  bool sample_is_app_limited = false;
  Duration sample_rtt = Duration::max();
  SendTimeState last_packet_send_state;
  uint64_t extra_acked = 0;
};

struct ExtraAckedEvent {
  uint64_t extra_acked = 0;
  uint64_t bytes_acked = 0;
  Duration time_delta{0};
  uint64_t round = 0;
};

struct MaxExtraAcked {
  int operator()(const ExtraAckedEvent& a, const ExtraAckedEvent& b) const {
    return a.extra_acked > b.extra_acked ? 1 : (a.extra_acked == b.extra_acked ? 0 : -1);
  }
};

// Bytes acknowledged beyond what the estimated bandwidth explains, per aggregation epoch.
class MaxAckHeightTracker {
 public:
  explicit MaxAckHeightTracker(int64_t window_rounds)
      : filter_(window_rounds, WindowedFilter<ExtraAckedEvent, MaxExtraAcked>::Unset::kZeroSample) {
  }

  uint64_t Update(uint64_t bandwidth, bool is_new_max_bandwidth, uint64_t round, int64_t last_sent,
                  Clock::time_point ack_time, uint64_t newly_acked);
  uint64_t Get() const { return filter_.GetBest().extra_acked; }
  void Reset(const ExtraAckedEvent& zero, uint64_t round);
  void SetThreshold(double threshold) { threshold_ = threshold; }
  void SetReduceExtraAckedOnBandwidthIncrease(bool on) { reduce_on_bandwidth_increase_ = on; }
  uint64_t NumAckAggregationEpochs() const { return epochs_; }

 private:
  WindowedFilter<ExtraAckedEvent, MaxExtraAcked> filter_;
  Clock::time_point epoch_start_{};
  uint64_t epoch_bytes_ = 0;
  int64_t last_sent_before_epoch_ = -1;
  uint64_t epochs_ = 0;
  double threshold_ = 1.0;
  bool reduce_on_bandwidth_increase_ = false;
};

class BandwidthSampler {
 public:
  // One acknowledged packet's delivery rate; `state` is not valid when the packet is not held
  // or gives no rate.
  struct Sample {
    uint64_t bandwidth = 0;
    Duration rtt{0};
    uint64_t send_rate = kInfiniteBandwidth;
    SendTimeState state;
  };

  explicit BandwidthSampler(int64_t ack_height_window_rounds)
      : tracker_(ack_height_window_rounds) {}

  void OnPacketSent(Clock::time_point sent, int64_t packet_number, uint64_t bytes,
                    uint64_t bytes_in_flight, bool retransmittable);
  CongestionEventSample OnCongestionEvent(Clock::time_point now,
                                          const std::vector<AckedPacketInfo>& acked,
                                          const std::vector<LostPacketInfo>& lost,
                                          uint64_t best_bandwidth, uint64_t upper_bound,
                                          uint64_t round);
  // Per packet, for a controller that filters every sample itself: the acknowledgement of one
  // packet, and forgetting a packet once acknowledged or lost, so that it gives no second sample.
  Sample OnPacketAcknowledged(Clock::time_point now, int64_t packet_number);
  void Forget(int64_t packet_number);
  void OnAppLimited();
  void RemoveObsoletePackets(int64_t packet_number);
  void ResetMaxAckHeightTracker(const ExtraAckedEvent& zero, uint64_t round) {
    tracker_.Reset(zero, round);
  }
  void EnableOverestimateAvoidance();
  void SetReduceExtraAckedOnBandwidthIncrease(bool on) {
    tracker_.SetReduceExtraAckedOnBandwidthIncrease(on);
  }
  uint64_t MaxAckHeight() const { return tracker_.Get(); }
  uint64_t TotalBytesAcked() const { return total_bytes_acked_; }
  uint64_t TotalBytesLost() const { return total_bytes_lost_; }
  bool IsAppLimited() const { return is_app_limited_; }
  size_t StoredPackets() const { return present_; }

 private:
  struct StateOnSentPacket {
    Clock::time_point sent_time;
    uint64_t size;
    uint64_t total_bytes_sent_at_last_acked_packet;
    Clock::time_point last_acked_packet_sent_time;
    Clock::time_point last_acked_packet_ack_time;
    SendTimeState send_time_state;
  };
  struct AckPoint {
    Clock::time_point ack_time{};
    uint64_t total_bytes_acked = 0;
  };

  std::optional<AckPoint> ChooseA0Point(uint64_t total_bytes_acked);
  uint64_t OnAckEventEnd(uint64_t bandwidth, bool is_new_max, uint64_t round);
  const StateOnSentPacket* Find(int64_t packet_number) const;
  void PopAbsentFront();
  void UpdateRecentAckPoints(Clock::time_point t, uint64_t acked);
  AckPoint LessRecentPoint() const;

  uint64_t total_bytes_sent_ = 0;
  uint64_t total_bytes_acked_ = 0;
  uint64_t total_bytes_lost_ = 0;
  uint64_t total_bytes_sent_at_last_acked_packet_ = 0;
  Clock::time_point last_acked_packet_sent_time_{};
  Clock::time_point last_acked_packet_ack_time_{};
  int64_t last_sent_packet_ = -1;
  int64_t last_acked_packet_ = -1;
  bool is_app_limited_ = false;
  int64_t end_of_app_limited_phase_ = -1;
  // Consecutive packet numbers from first_packet_; absent slots are gaps. A deque gives the
  // ring's constant-time index, push and pop without writing one.
  std::deque<std::optional<StateOnSentPacket>> states_;
  int64_t first_packet_ = -1;
  size_t present_ = 0;
  std::array<AckPoint, 2> recent_ack_points_{};  // [0] less recent, [1] most recent
  std::deque<AckPoint> a0_candidates_;
  MaxAckHeightTracker tracker_;
  uint64_t total_bytes_acked_after_last_ack_event_ = 0;
  bool overestimate_avoidance_ = false;
};

}  // namespace tarsel::congestion
