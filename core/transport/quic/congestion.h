#pragma once
// The shared congestion-control library (transport/congestion) under the names the QUIC code
// has always used for them.
#include "transport/congestion/bandwidth_sampler.h"
#include "transport/congestion/bbr_sender.h"
#include "transport/congestion/congestion_controller.h"
#include "transport/congestion/pacer.h"
#include "transport/congestion/rtt_stats.h"
#include "transport/congestion/windowed_filter.h"

namespace tarsel::transport::quic {

using congestion::AckedPacketInfo;
using congestion::BandwidthFromDelta;
using congestion::BandwidthSampler;
using congestion::BbrMode;
using congestion::BbrRecoveryState;
using congestion::BbrSender;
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
using congestion::Pacer;
using congestion::RttStats;
using congestion::SendTimeState;
using congestion::SmoothedRtt;
using congestion::ThrowDecreasedDatagramSize;
using congestion::WindowedFilter;

}  // namespace tarsel::transport::quic
