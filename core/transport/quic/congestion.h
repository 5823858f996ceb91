#pragma once
// The shared congestion-control library (core/congestion) under the names the QUIC code
// has always used for them.
#include <memory>

#include "congestion/bandwidth_sampler.h"
#include "congestion/bbr_model.h"
#include "congestion/bbr_sender.h"
#include "congestion/congestion_controller.h"
#include "congestion/new_reno.h"
#include "congestion/pacer.h"
#include "congestion/rtt_stats.h"
#include "congestion/windowed_filter.h"

namespace tarsel::transport::quic {

using congestion::AckedPacketInfo;
using congestion::AdvanceBbrRecovery;
using congestion::BandwidthFromDelta;
using congestion::BandwidthSampler;
using congestion::BbrMode;
using congestion::BbrProbeRttExit;
using congestion::BbrRecoveryState;
using congestion::BbrRecoveryWindow;
using congestion::BbrSender;
using congestion::BbrTargetWindow;
using congestion::BytesFromBandwidthAndTime;
using congestion::Clock;
using congestion::CongestionController;
using congestion::CongestionEventSample;
using congestion::Duration;
using congestion::ExtraAckedEvent;
using congestion::kInfiniteBandwidth;
using congestion::LatestRtt;
using congestion::LostPacketInfo;
using congestion::MaxAckHeightTracker;
using congestion::MaxBandwidth;
using congestion::MaxExtraAcked;
using congestion::MinRtt;
using congestion::NewReno;
using congestion::Pacer;
using congestion::RttStats;
using congestion::SendTimeState;
using congestion::SmoothedRtt;
using congestion::ThrowDecreasedDatagramSize;
using congestion::WindowedFilter;

// A connection's windows in packets: where they start unless configured, and the most they grow
// to.
constexpr uint64_t kDefaultWindowPackets = 32;
constexpr uint64_t kMaxWindowPackets = 20000;

// A connection's controller until another is installed: NewReno, for packets of `packet_size`.
inline std::unique_ptr<CongestionController> NewDefaultController(uint64_t packet_size) {
  return std::make_unique<NewReno>(packet_size, kDefaultWindowPackets * packet_size,
                                   kMaxWindowPackets);
}

}  // namespace tarsel::transport::quic
