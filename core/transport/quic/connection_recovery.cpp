// Loss detection and recovery: acknowledged and lost packets, the loss and probe timers.
#include <algorithm>

#include "transport/quic/connection.h"

namespace tarsel::transport::quic {

namespace {

// A packet is lost once this many later packets are acknowledged ...
constexpr uint64_t kPacketThreshold = 3;
// ... or once this share of an RTT (9/8) has passed since a later one was acknowledged.
constexpr int kTimeThresholdNum = 9;
constexpr int kTimeThresholdDen = 8;

}  // namespace

void Connection::OnPacketSent(SpaceId space, uint64_t pn, SentPacket packet) {
  PacketSpace& s = spaces_[space];
  if (packet.in_flight) {
    bytes_in_flight_ += packet.size;
    s.last_eliciting_sent = packet.time;
    last_activity_ = packet.time;
    // Sending after receiving restarts the idle period.
    idle_deadline_ = std::max(idle_deadline_, packet.time + IdleTimeout());
  }
  s.sent.emplace(pn, std::move(packet));
}

void Connection::OnItemAcked(const SentItem& item) {
  switch (item.kind) {
    case SentItem::Kind::kCrypto:
      spaces_[item.stream_id].crypto_send.OnAcked(item.offset, item.length, false);
      break;
    case SentItem::Kind::kStream:
      if (Stream* s = FindStream(item.stream_id)) {
        s->send.OnAcked(item.offset, item.length, item.fin);
        MaybeForgetStream(item.stream_id);
      }
      break;
    default:
      break;
  }
}

void Connection::OnItemLost(const SentItem& item) {
  switch (item.kind) {
    case SentItem::Kind::kCrypto:
      spaces_[item.stream_id].crypto_send.OnLost(item.offset, item.length, false);
      break;
    case SentItem::Kind::kStream:
      if (Stream* s = FindStream(item.stream_id); s && !s->reset_sent)
        s->send.OnLost(item.offset, item.length, item.fin);
      break;
    case SentItem::Kind::kMaxData:
      max_data_pending_ = true;
      break;
    case SentItem::Kind::kMaxStreamData:
      if (Stream* s = FindStream(item.stream_id); s && !s->receive.FinalSize())
        s->max_stream_data_pending = true;
      break;
    case SentItem::Kind::kMaxStreamsBidi:
      max_streams_pending_[0] = true;
      break;
    case SentItem::Kind::kMaxStreamsUni:
      max_streams_pending_[1] = true;
      break;
    case SentItem::Kind::kHandshakeDone:
      handshake_done_pending_ = true;
      break;
    case SentItem::Kind::kResetStream:
      if (Stream* s = FindStream(item.stream_id)) s->reset_pending = true;
      break;
    case SentItem::Kind::kStopSending:
      // Asked again only while the peer may still be sending.
      break;
    case SentItem::Kind::kPathResponse:
      break;
    case SentItem::Kind::kPathChallenge:
      if (path_challenge_) path_challenge_pending_ = true;
      break;
    case SentItem::Kind::kNewConnectionId:
      new_cid_pending_ = true;
      break;
  }
}

void Connection::DetectLoss(SpaceId id, Clock::time_point now) {
  PacketSpace& space = spaces_[id];
  space.loss_time.reset();
  if (space.largest_acked < 0) return;
  const Duration rtt = std::max(rtt_.Latest(), rtt_.Smoothed());
  const Duration loss_delay =
      std::max<Duration>(rtt * kTimeThresholdNum / kTimeThresholdDen, RttStats::kGranularity);
  const auto largest = static_cast<uint64_t>(space.largest_acked);
  const uint64_t prior_in_flight = bytes_in_flight_;
  for (auto it = space.sent.begin(); it != space.sent.end() && it->first < largest;) {
    SentPacket& p = it->second;
    if (p.time + loss_delay <= now || largest - it->first >= kPacketThreshold) {
      if (id == kSpaceApplication && mtu_.IsProbe(it->first)) {
        // A probe too large for the path says nothing about congestion (RFC 9000 section
        // 14.4): the controller is not told, and the loss is not counted.
        bytes_in_flight_ -= p.size;
        mtu_.OnProbeLost();
        it = space.sent.erase(it);
        continue;
      }
      ++lost_packets_;
      if (p.in_flight) {
        bytes_in_flight_ -= p.size;
        cc_->OnCongestionEvent(static_cast<int64_t>(it->first), p.size, prior_in_flight);
        lost_since_event_.push_back({static_cast<int64_t>(it->first), p.size});
      }
      for (const auto& item : p.items)
        OnItemLost(item);
      it = space.sent.erase(it);
      continue;
    }
    const auto when = p.time + loss_delay;
    if (!space.loss_time || when < *space.loss_time) space.loss_time = when;
    ++it;
  }
}

Duration Connection::ProbeTimeout(SpaceId space) const {
  Duration pto = rtt_.ProbeTimeout();
  if (space == kSpaceApplication) pto += std::chrono::milliseconds(peer_params_.max_ack_delay_ms);
  return pto * (1 << std::min(pto_count_, 16));
}

std::optional<Clock::time_point> Connection::LossTimeout() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& space : spaces_) {
    if (space.loss_time && (!earliest || *space.loss_time < *earliest)) earliest = space.loss_time;
  }
  if (earliest) return earliest;
  for (int i = 0; i < kSpaceCount; ++i) {
    const PacketSpace& space = spaces_[i];
    if (space.discarded) continue;
    // Application data is not probed before the handshake is complete.
    if (i == kSpaceApplication && state_ != State::kEstablished) continue;
    bool eliciting = false;
    for (const auto& [pn, p] : space.sent)
      if (p.ack_eliciting) {
        eliciting = true;
        break;
      }
    // A client whose handshake is not confirmed probes even with nothing in flight, so that a
    // server limited by its amplification budget can go on.
    const bool anti_deadlock = perspective_ == Perspective::kClient && !handshake_confirmed_ &&
                               bytes_in_flight_ == 0 && space.write && i != kSpaceApplication &&
                               !(i == kSpaceInitial && spaces_[kSpaceHandshake].write);
    if (!eliciting && !anti_deadlock) continue;
    const auto when = space.last_eliciting_sent + ProbeTimeout(static_cast<SpaceId>(i));
    if (!earliest || when < *earliest) earliest = when;
  }
  return earliest;
}

void Connection::OnLossTimeout(Clock::time_point now) {
  for (int i = 0; i < kSpaceCount; ++i) {
    if (spaces_[i].loss_time && *spaces_[i].loss_time <= now) {
      DetectLoss(static_cast<SpaceId>(i), now);
      return;
    }
  }
  // A probe time-out: send up to two ack-eliciting packets in every space that is waiting,
  // carrying again what is still unacknowledged so that the probes themselves repair the loss.
  ++pto_count_;
  for (int i = 0; i < kSpaceCount; ++i) {
    PacketSpace& space = spaces_[i];
    if (space.discarded || !space.write) continue;
    if (i == kSpaceApplication && state_ != State::kEstablished) continue;
    bool waiting = false;
    for (auto& [pn, p] : space.sent) {
      waiting = true;
      for (const auto& item : p.items)
        if (item.kind == SentItem::Kind::kCrypto || item.kind == SentItem::Kind::kStream)
          OnItemLost(item);
    }
    const bool anti_deadlock = perspective_ == Perspective::kClient && !handshake_confirmed_ &&
                               bytes_in_flight_ == 0 && i != kSpaceApplication;
    if (waiting || anti_deadlock) space.probes_pending = 2;
  }
}

void Connection::DiscardSpace(SpaceId id) {
  PacketSpace& space = spaces_[id];
  for (auto& [pn, p] : space.sent)
    if (p.in_flight) bytes_in_flight_ -= p.size;
  space.sent.clear();
  space.loss_time.reset();
  space.ack_pending = false;
  space.probes_pending = 0;
  space.write.reset();
  space.read.reset();
  space.discarded = true;
  pto_count_ = 0;
}

}  // namespace tarsel::transport::quic
