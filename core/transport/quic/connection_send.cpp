// Sending: which frames go into the next packets, coalescing them into one datagram, sealing.
#include <algorithm>

#include "component/quic_wire/packet_number.h"
#include "transport/quic/connection.h"
#include "transport/quic/wire.h"

namespace tarsel::transport::quic {

namespace {

// A client's datagrams that carry an Initial are padded to this, and so are a server's that
// carry an ack-eliciting Initial.
constexpr size_t kMinInitialDatagram = 1200;
// Frame headers reserved before a CRYPTO or STREAM frame's data is chosen.
constexpr size_t kCryptoFrameOverhead = 1 + 8 + 2;
// The sum is a worst case of 19 bytes: type, stream ID and offset as 8-byte varints, and a 2-byte
// length. Shorter varints leave a few bytes over, which the fill loops may use for another frame.
constexpr size_t kStreamFrameOverhead = 1 + 8 + 8 + 2;

// Every space but Initial maps to Handshake here, so the application space must be handled before
// the call, as SealPacket does with its 0-RTT and short headers.
LongPacketType LongTypeOfSpace(SpaceId space) {
  return space == kSpaceInitial ? LongPacketType::kInitial : LongPacketType::kHandshake;
}

}  // namespace

// One packet planned but not yet sealed. Its payload can still grow, which Send needs because it
// knows the padding only after all drafts of a datagram exist.
struct Connection::Draft {
  uint64_t pn = 0;
  size_t pn_length = 1;
  std::vector<uint8_t> payload;
  std::vector<SentItem> items;
  bool ack_eliciting = false;
};

// Decides whether an acknowledgement justifies a packet of its own. With one eliciting packet
// received at 0 ms the answer turns true at 25 ms; a second one at 5 ms makes it true at once.
// BuildPayload also attaches an acknowledgement that is not yet due when the packet carries
// something ack-eliciting anyway.
bool Connection::AckDue(SpaceId space, Clock::time_point now) const {
  const PacketSpace& s = spaces_[space];
  if (!s.ack_pending) return false;
  // Handshake packets are acknowledged at once; application data every second packet or when
  // the delay runs out.
  return space != kSpaceApplication || s.unacked_eliciting >= 2 || now >= s.ack_deadline ||
         state_ != State::kEstablished;
}

// Fills the draft with at most `room` bytes of frames and returns false when this space has
// nothing to send. Building consumes state: pending flags are cleared, queues popped and stream
// offsets advanced. A draft that returned true must therefore be sealed and sent, or its contents
// are lost without loss detection knowing of them.
bool Connection::BuildPayload(SpaceId space, size_t room, Clock::time_point now, Draft& d) {
  PacketSpace& s = spaces_[space];
  if (state_ == State::kClosing) {
    if (!close_frame_pending_ || !close_frame_) return false;
    ConnectionCloseFrame frame = *close_frame_;
    frame.reason = close_reason_;
    if (space != kSpaceApplication && frame.application) {
      // Outside 1-RTT an application close is sent as the transport's APPLICATION_ERROR.
      frame = ConnectionCloseFrame{false, 0x0c, 0, {}};
    }
    // 24 bytes are kept for the frame's other fields and the reason is cut to what remains, so a
    // long reason cannot keep the close from going out. With room for 100 bytes, at most 76 bytes
    // of reason are sent.
    if (frame.reason.size() + 24 > room)
      frame.reason = frame.reason.first(room > 24 ? room - 24 : 0);
    AppendFrame(d.payload, frame);
    return true;
  }

  // A client's 0-RTT packets carry stream data only (nothing to acknowledge yet).
  const bool early = SendsEarly(space);
  // The acknowledgement is encoded first, into its own buffer, so that its space is reserved
  // before other frames are chosen. Whether it is really sent is decided at the end, once it is
  // known if the packet elicits an answer.
  std::vector<uint8_t> ack;
  if (s.ack_pending && !early) {
    AckFrame frame;
    // Walked backwards because an ACK frame starts with the range holding the largest number;
    // OnAckFrame reads the peer's frames the same way.
    for (auto it = s.received.Ranges().rbegin(); it != s.received.Ranges().rend(); ++it)
      frame.ranges.push_back({it->first, it->second});
    if (space == kSpaceApplication) {
      const auto delay =
          std::chrono::duration_cast<std::chrono::microseconds>(now - s.largest_received_time);
      // The delay travels in units of 2^exponent microseconds. With an exponent of 3, 8000 us is
      // sent as 1000 and the receiver shifts it back.
      frame.ack_delay = static_cast<uint64_t>(std::max<int64_t>(0, delay.count())) >>
                        local_params_.ack_delay_exponent;
    }
    AppendFrame(ack, frame);
  }
  // An acknowledgement that does not fit is left for a later packet, since ack_pending stays set.
  // Clearing it also keeps the subtraction below from wrapping around.
  if (ack.size() > room) ack.clear();
  size_t left = room - ack.size();

  const bool window_open = cc_->CanSend(bytes_in_flight_);
  const bool paced = window_open && cc_->HasPacingBudget(now);
  paced_out_at_.reset();
  if (window_open && !paced) paced_out_at_ = now;
  // Probes pass both the congestion window and the pacer. If every acknowledgement was lost the
  // window could stay full, and only a probe would get an answer that opens it again.
  const bool may_elicit = paced || s.probes_pending > 0;
  std::vector<uint8_t>& out = d.payload;
  // Adds a control frame whole or not at all. The callers clear their pending flag only on true,
  // so a frame that did not fit is tried again in the next packet. The recorded item lets
  // OnItemLost set the flag again for the kinds that are repeated.
  auto control = [&](const Frame& frame, SentItem item) {
    std::vector<uint8_t> bytes;
    AppendFrame(bytes, frame);
    if (bytes.size() > left) return false;
    out.insert(out.end(), bytes.begin(), bytes.end());
    left -= bytes.size();
    d.items.push_back(item);
    d.ack_eliciting = true;
    return true;
  };
  if (may_elicit) {
    if (space == kSpaceApplication && state_ == State::kEstablished) {
      if (handshake_done_pending_ &&
          control(HandshakeDoneFrame{}, {SentItem::Kind::kHandshakeDone}))
        handshake_done_pending_ = false;
      while (!path_responses_.empty() &&
             control(PathResponseFrame{path_responses_.front()}, {SentItem::Kind::kPathResponse}))
        path_responses_.pop_front();
      if (path_challenge_pending_ && path_challenge_ &&
          control(PathChallengeFrame{*path_challenge_}, {SentItem::Kind::kPathChallenge}))
        path_challenge_pending_ = false;
      if (new_cid_pending_ && !spare_cids_.empty() &&
          control(NewConnectionIdFrame{1, 0, spare_cids_.front(), new_cid_token_},
                  {SentItem::Kind::kNewConnectionId}))
        new_cid_pending_ = false;
      // The limit is read when the frame is written, so a repeat after a loss announces the
      // current value and not the one that was lost.
      if (max_data_pending_ && control(MaxDataFrame{receive_limit_}, {SentItem::Kind::kMaxData}))
        max_data_pending_ = false;
      for (int kind = 0; kind < 2; ++kind) {
        if (max_streams_pending_[kind] &&
            control(MaxStreamsFrame{kind == 0, local_max_streams_[kind]},
                    {kind == 0 ? SentItem::Kind::kMaxStreamsBidi : SentItem::Kind::kMaxStreamsUni}))
          max_streams_pending_[kind] = false;
      }
      for (auto& [id, st] : streams_) {
        if (st.max_stream_data_pending &&
            control(MaxStreamDataFrame{id, st.receive_limit}, {SentItem::Kind::kMaxStreamData, id}))
          st.max_stream_data_pending = false;
        // The final size is the highest offset sent so far. It stays true because AddStreamFrames
        // skips a stream once reset_sent is set.
        if (st.reset_pending && control(ResetStreamFrame{id, *st.reset_sent, st.send.SentOffset()},
                                        {SentItem::Kind::kResetStream, id}))
          st.reset_pending = false;
        if (st.stop_sending_pending && control(StopSendingFrame{id, *st.stop_sending_pending},
                                               {SentItem::Kind::kStopSending, id}))
          st.stop_sending_pending.reset();
      }
    }
    if (space == kSpaceApplication && state_ == State::kEstablished) {
      // Datagrams are sent once: lost ones are not repeated.
      while (!datagrams_out_.empty()) {
        std::vector<uint8_t> frame;
        AppendFrame(frame, DatagramFrame{datagrams_out_.front(), false});
        if (frame.size() > left) break;
        out.insert(out.end(), frame.begin(), frame.end());
        left -= frame.size();
        d.ack_eliciting = true;
        datagrams_out_.pop_front();
      }
    }
    while (left > kCryptoFrameOverhead + 1 && s.crypto_send.HasPending()) {
      auto chunk = s.crypto_send.Next(left - kCryptoFrameOverhead);
      if (!chunk) break;
      const size_t before = out.size();
      AppendFrame(out, CryptoFrame{chunk->offset, chunk->data});
      left -= out.size() - before;
      // For CRYPTO data the item's stream ID field holds the packet number space; OnItemAcked and
      // OnItemLost use it as an index into spaces_.
      d.items.push_back({SentItem::Kind::kCrypto, static_cast<uint64_t>(space), chunk->offset,
                         chunk->data.size(), false});
      d.ack_eliciting = true;
    }
    if (space == kSpaceApplication && (state_ == State::kEstablished || early))
      AddStreamFrames(left, d);
    // `left` is passed to AddStreamFrames by value and is out of date if that added frames. The
    // checks here and below stay correct because they use it only when nothing ack-eliciting was
    // added.
    if (space == kSpaceApplication && keep_alive_pending_ && !d.ack_eliciting && left >= 1) {
      AppendFrame(out, PingFrame{});
      d.ack_eliciting = true;
    }
    if (space == kSpaceApplication) keep_alive_pending_ = false;
    // A probe with no data to repeat still has to draw an acknowledgement, so it carries a PING.
    if (s.probes_pending > 0 && !d.ack_eliciting && left >= 1) {
      AppendFrame(out, PingFrame{});
      d.ack_eliciting = true;
    }
  }
  // An acknowledgement that is neither due nor accompanied is held back; if nothing else was
  // written the payload stays empty and no packet is made.
  const bool send_ack = !ack.empty() && (AckDue(space, now) || d.ack_eliciting);
  if (send_ack) {
    out.insert(out.begin(), ack.begin(), ack.end());
    s.ack_pending = false;
    s.unacked_eliciting = 0;
  }
  // Each ack-eliciting packet uses up one probe, so the two granted by OnLossTimeout let two
  // packets past the window.
  if (d.ack_eliciting && s.probes_pending > 0) --s.probes_pending;
  return !out.empty();
}

void Connection::AddStreamFrames(size_t room, Draft& d) {
  if (streams_.empty()) return;
  // Round robin: start after the stream served last.
  auto start = streams_.upper_bound(last_sent_stream_);
  // With streams 0, 4 and 8 and stream 4 served last, the order is 8, 0, 4. Past the highest ID
  // the search wraps to the lowest.
  if (start == streams_.end()) start = streams_.begin();
  auto it = start;
  do {
    Stream& s = it->second;
    if (room <= kStreamFrameOverhead) break;
    if (s.can_send && !s.reset_sent) {
      // Refused 0-RTT data may have gone beyond what the server's new limit allows.
      const uint64_t credit = peer_max_data_ > data_sent_ ? peer_max_data_ - data_sent_ : 0;
      // The limit is an absolute stream offset, so it stays valid while the inner loop advances.
      // With a stream limit of 500, 300 bytes sent on the stream and 100 left for the connection,
      // it is 400.
      const uint64_t limit = std::min(s.send_limit, s.send.SentOffset() + credit);
      while (room > kStreamFrameOverhead && s.send.HasPending(limit)) {
        const uint64_t before = s.send.SentOffset();
        auto chunk = s.send.Next(room - kStreamFrameOverhead, limit);
        if (!chunk) break;
        // Only the growth of the highest offset is charged to the connection's limit; data sent
        // again leaves that offset unchanged and costs nothing.
        data_sent_ += s.send.SentOffset() - before;
        const size_t at = d.payload.size();
        AppendFrame(d.payload,
                    StreamFrame{it->first, chunk->offset, chunk->data, chunk->fin, false});
        room -= d.payload.size() - at;
        d.items.push_back(
            {SentItem::Kind::kStream, it->first, chunk->offset, chunk->data.size(), chunk->fin});
        d.ack_eliciting = true;
        last_sent_stream_ = it->first;
      }
    }
    if (++it == streams_.end()) it = streams_.begin();
  } while (it != start);
}

std::vector<uint8_t> Connection::SealPacket(SpaceId space, Draft& d, Clock::time_point now) {
  PacketSpace& s = spaces_[space];
  const bool early = SendsEarly(space);
  const size_t payload_length = d.payload.size() + kAeadTagLength;
  std::vector<uint8_t> header =
      early ? LongHeaderBytes(*version_, LongPacketType::kZeroRtt, dcid_, scid_, {}, d.pn,
                              d.pn_length, payload_length)
      : space == kSpaceApplication
          ? ShortHeaderBytes(dcid_, d.pn, d.pn_length, app_keys_.phase)
          : LongHeaderBytes(*version_, LongTypeOfSpace(space), dcid_, scid_,
                            space == kSpaceInitial ? std::span<const uint8_t>(token_)
                                                   : std::span<const uint8_t>(),
                            d.pn, d.pn_length, payload_length);
  std::vector<uint8_t> packet = (early ? *early_write_ : *s.write).Seal(header, d.pn, d.payload);
  // Acknowledgement-only packets use up a number too, since a number must never be sealed twice
  // under the same key.
  ++s.next_packet_number;
  // Packets that elicit no acknowledgement are not recorded, so they are neither counted in flight
  // nor declared lost.
  if (d.ack_eliciting) {
    SentPacket sent;
    sent.time = now;
    sent.size = packet.size();
    sent.ack_eliciting = true;
    sent.in_flight = true;
    sent.early = early;
    sent.items = std::move(d.items);
    OnPacketSent(space, d.pn, std::move(sent));
  }
  // Called after the packet was recorded, so bytes_in_flight_ already includes it.
  cc_->OnPacketSent(now, bytes_in_flight_, static_cast<int64_t>(d.pn), packet.size(),
                    d.ack_eliciting);
  return packet;
}

// Returns a packet of exactly the size to be tested, or nothing when no probe is wanted or
// allowed. For 1400 bytes with an 8-byte connection ID and a 1-byte packet number, the payload is
// 1400 - 10 - 16 = 1374 bytes.
std::vector<uint8_t> Connection::SendMtuProbe(Clock::time_point now) {
  const size_t size = mtu_.NextProbe();
  if (!size || state_ != State::kEstablished || !handshake_confirmed_ || !address_validated_ ||
      !cc_->CanSend(bytes_in_flight_))
    return {};
  PacketSpace& s = spaces_[kSpaceApplication];
  Draft d;
  d.pn = s.next_packet_number;
  d.pn_length = PacketNumberLength(d.pn, s.largest_acked);
  AppendFrame(d.payload, PingFrame{});
  // The rest is PADDING (zero bytes).
  d.payload.resize(size - (1 + dcid_.size() + d.pn_length) - kAeadTagLength, 0);
  d.ack_eliciting = true;
  // The number is registered so that OnAckFrame and DetectLoss can tell the probe from ordinary
  // packets.
  mtu_.OnProbeSent(d.pn);
  std::vector<uint8_t> packet = SealPacket(kSpaceApplication, d, now);
  bytes_sent_ += packet.size();
  return packet;
}

// Builds one datagram per call; the caller repeats until the result is empty. All drafts are
// planned before any is sealed, because padding depends on the whole datagram.
std::vector<uint8_t> Connection::Send(Clock::time_point now) {
  if (state_ == State::kClosed || state_ == State::kDraining) return {};
  if (!tls_->MaySend()) return {};
  if (std::vector<uint8_t> probe = SendMtuProbe(now); !probe.empty()) return probe;
  std::vector<std::pair<SpaceId, Draft>> drafts;
  size_t used = 0;
  size_t limit = mtu_.Current();
  if (!address_validated_) {
    // Until the peer's address is validated, at most three times the received bytes may be sent.
    // After 1200 received and 3000 sent, 600 remain.
    const uint64_t budget = 3 * bytes_received_;
    if (bytes_sent_ >= budget) return {};
    limit = static_cast<size_t>(std::min<uint64_t>(limit, budget - bytes_sent_));
  }
  auto header_size = [&](SpaceId space, const Draft& d) {
    if (space == kSpaceApplication && !SendsEarly(space)) return 1 + dcid_.size() + d.pn_length;
    size_t n = 1 + 4 + 1 + dcid_.size() + 1 + scid_.size() + 2 + d.pn_length;
    if (space == kSpaceInitial) n += VarintLength(token_.size()) + token_.size();
    return n;
  };
  for (int i = 0; i < kSpaceCount; ++i) {
    const SpaceId space = static_cast<SpaceId>(i);
    PacketSpace& s = spaces_[space];
    if (s.discarded || (!s.write && !SendsEarly(space))) continue;
    Draft d;
    d.pn = s.next_packet_number;
    d.pn_length = PacketNumberLength(d.pn, s.largest_acked);
    const size_t overhead = header_size(space, d) + kAeadTagLength;
    if (used + overhead + 8 > limit) break;
    if (!BuildPayload(space, limit - used - overhead, now, d)) continue;
    // The header protection sample needs four bytes after the packet number's start.
    if (d.payload.size() + d.pn_length < 4) d.payload.resize(4 - d.pn_length, 0);
    used += overhead + d.payload.size();
    drafts.emplace_back(space, std::move(d));
  }
  // Cleared only after the loop, so that the close goes out in each space that has keys and room.
  if (state_ == State::kClosing) close_frame_pending_ = false;
  if (drafts.empty()) return {};
  const bool pad = std::any_of(drafts.begin(), drafts.end(), [&](const auto& e) {
    return e.first == kSpaceInitial &&
           (perspective_ == Perspective::kClient || e.second.ack_eliciting);
  });
  if (pad && used < kMinInitialDatagram)
    drafts.back().second.payload.resize(
        drafts.back().second.payload.size() + kMinInitialDatagram - used, 0);

  std::vector<uint8_t> datagram;
  for (auto& [space, d] : drafts) {
    const std::vector<uint8_t> packet = SealPacket(space, d, now);
    datagram.insert(datagram.end(), packet.begin(), packet.end());
    // The client's first Handshake packet ends its use of the Initial space. An Initial draft in
    // the same datagram must be sealed before this, because discarding drops the write keys.
    if (space == kSpaceHandshake && perspective_ == Perspective::kClient &&
        !spaces_[kSpaceInitial].discarded)
      DiscardSpace(kSpaceInitial);
  }
  bytes_sent_ += datagram.size();
  return datagram;
}

}  // namespace tarsel::transport::quic
