#pragma once
// The shared congestion-control library (core/congestion) under the names the QUIC code
// has always used for them.
#include "congestion/bandwidth_sampler.h"
#include "congestion/bbr_model.h"
#include "congestion/bbr_sender.h"
#include "congestion/congestion_controller.h"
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
using congestion::Pacer;
using congestion::RttStats;
using congestion::SendTimeState;
using congestion::SmoothedRtt;
using congestion::ThrowDecreasedDatagramSize;
using congestion::WindowedFilter;

}  // namespace tarsel::transport::quic
