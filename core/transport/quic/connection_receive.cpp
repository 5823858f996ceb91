// Receiving: opening packets, reading their frames, acknowledging them.
#include <algorithm>

#include "transport/quic/connection.h"
#include "transport/quic/retry_integrity.h"
#include "transport/quic/transport_error.h"
#include "transport/quic/wire.h"

namespace tarsel::transport::quic {

namespace {

SpaceId SpaceOfHeader(const PacketHeader& h) {
  if (h.form == HeaderForm::kShort || h.type == LongPacketType::kZeroRtt) return kSpaceApplication;
  return h.type == LongPacketType::kInitial ? kSpaceInitial : kSpaceHandshake;
}

Level LevelOf(SpaceId space) {
  switch (space) {
    case kSpaceInitial:
      return Level::kInitial;
    case kSpaceHandshake:
      return Level::kHandshake;
    default:
      return Level::kApplication;
  }
}

const Error ErrFlowControl = Error::New("QUIC flow control error");
const Error ErrStreamState = Error::New("QUIC stream state error");
const Error ErrCryptoBuffer = Error::New("QUIC crypto buffer exceeded");

TransportErrorCode CloseCode(const Error& err) {
  if (Is(err, ErrFlowControl)) return TransportErrorCode::kFlowControlError;
  if (Is(err, ErrStreamState)) return TransportErrorCode::kStreamStateError;
  if (Is(err, ErrCryptoBuffer)) return TransportErrorCode::kCryptoBufferExceeded;
  if (Is(err, ErrStreamLimit)) return TransportErrorCode::kStreamLimitError;
  if (Is(err, ErrFinalSize)) return TransportErrorCode::kFinalSizeError;
  return CodeOf(err);
}

// Our max_ack_delay: how long an acknowledgement of application data may wait.
constexpr Duration kMaxAckDelay = std::chrono::milliseconds(25);

}  // namespace

size_t Connection::Receive(std::span<uint8_t> datagram, Clock::time_point now) {
  if (state_ == State::kClosed || state_ == State::kDraining) return 0;
  size_t processed = 0;
  bytes_received_ += datagram.size();
  while (!datagram.empty()) {
    auto header = ParsePacketHeader(datagram, scid_.size());
    if (!header) return processed;
    if (header->form == HeaderForm::kVersionNegotiation) {
      // Only a client that has processed nothing yet takes one, and only one that does not
      // list the version it offered.
      if (perspective_ == Perspective::kClient && !any_packet_processed_ &&
          std::find(header->supported_versions.begin(), header->supported_versions.end(),
                    version_->version) == header->supported_versions.end()) {
        negotiation_versions_ = header->supported_versions;
        EnterClosed(CloseInfo{true, false, 0, ErrVersionNegotiation.text(), false});
      }
      return processed;
    }
    const size_t length = std::min(header->packet_length, datagram.size());
    std::span<uint8_t> packet = datagram.first(length);
    if (header->form == HeaderForm::kLong && header->version != version_->version) return processed;
    if (header->form == HeaderForm::kLong && header->type == LongPacketType::kRetry) {
      ReceiveRetry(*header, packet);
      return processed;
    }
    if (ReceivePacket(packet, *header, now)) ++processed;
    if (state_ == State::kClosed || state_ == State::kDraining) return processed;
    datagram = datagram.subspan(length);
  }
  return processed;
}

bool Connection::ReceiveRetry(const PacketHeader& header, std::span<const uint8_t> packet) {
  if (perspective_ != Perspective::kClient || retried_ || any_packet_processed_) return false;
  if (header.token.empty()) return false;
  if (!RetryIntegrityValid(*version_, original_dcid_, packet)) return false;
  retried_ = true;
  retry_scid_.assign(header.scid.begin(), header.scid.end());
  dcid_ = retry_scid_;
  token_.assign(header.token.begin(), header.token.end());
  // New Initial keys from the server's chosen ID; everything sent so far goes out again.
  const InitialSecrets secrets = DeriveInitialSecrets(*version_, dcid_);
  auto write = PacketProtection::New(
      CipherSuite::kAes128GcmSha256,
      DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, *version_, secrets.client));
  auto read = PacketProtection::New(
      CipherSuite::kAes128GcmSha256,
      DerivePacketKeyMaterial(CipherSuite::kAes128GcmSha256, *version_, secrets.server));
  if (!write || !read) return false;
  PacketSpace& initial = spaces_[kSpaceInitial];
  initial.write = std::move(*write);
  initial.read = std::move(*read);
  for (auto& [pn, sent] : initial.sent) {
    if (sent.in_flight) bytes_in_flight_ -= sent.size;
    for (const auto& item : sent.items)
      OnItemLost(item);
  }
  initial.sent.clear();
  initial.loss_time.reset();
  // The server dropped the 0-RTT packets with the first Initial.
  ResendEarlyData();
  pto_count_ = 0;
  return true;
}

bool Connection::ReceivePacket(std::span<uint8_t> packet, const PacketHeader& header,
                               Clock::time_point now) {
  const SpaceId id = SpaceOfHeader(header);
  PacketSpace& space = spaces_[id];
  // 0-RTT packets share the application space but have keys of their own (a server's only).
  const bool early = header.form == HeaderForm::kLong && header.type == LongPacketType::kZeroRtt;
  if (early ? !early_read_ : (space.discarded || !space.read)) return false;
  if (header.form == HeaderForm::kShort && header.dcid.size() != scid_.size()) return false;
  auto opened = early ? early_read_->Open(packet, header.pn_offset, space.largest_received)
                : id == kSpaceApplication
                    ? OpenApplication(packet, header.pn_offset)
                    : space.read->Open(packet, header.pn_offset, space.largest_received);
  if (!opened) return false;
  // Reserved bits must be zero once protection is off.
  const uint8_t reserved = header.form == HeaderForm::kLong ? 0x0c : 0x18;
  if (packet[0] & reserved) {
    Fail(TransportErrorCode::kProtocolViolation, ErrProtocolViolation);
    return false;
  }
  const uint64_t pn = opened->packet_number;
  if (space.received.Contains(pn)) return false;  // a duplicate

  if (perspective_ == Perspective::kClient && !peer_cid_known_ &&
      header.form == HeaderForm::kLong) {
    // The server's first packet names the connection ID we send to from now on.
    dcid_.assign(header.scid.begin(), header.scid.end());
    peer_cid_known_ = true;
  }
  any_packet_processed_ = true;
  // A Handshake packet proves the client's address (it needed our Initial to make it), and
  // the server's Initial keys have done their work. Done before its frames: the packet that
  // completes the handshake retires its own space.
  if (perspective_ == Perspective::kServer && id == kSpaceHandshake) {
    address_validated_ = true;
    if (!spaces_[kSpaceInitial].discarded) DiscardSpace(kSpaceInitial);
  }
  // A 1-RTT packet means the client has stopped sending 0-RTT (RFC 9001 section 4.9.3).
  if (header.form == HeaderForm::kShort && early_read_) early_read_.reset();
  bool ack_eliciting = false;
  if (Error err = ProcessFrames(id, opened->payload, now, &ack_eliciting, early)) {
    if (state_ < State::kClosing) Fail(CloseCode(err), err);
    return true;
  }
  if (state_ == State::kDraining || state_ == State::kClosed) return true;
  UpdateIdle(now);
  // The packet may have completed the handshake and retired its own space.
  if (space.discarded) return true;
  space.received.Add(pn, pn);
  // Old ranges are forgotten: a long history would only make every ACK longer.
  while (space.received.Count() > 64) {
    auto first = space.received.First();
    space.received.Remove(first->first, first->second);
  }
  if (static_cast<int64_t>(pn) > space.largest_received) {
    space.largest_received = static_cast<int64_t>(pn);
    space.largest_received_time = now;
  }
  if (ack_eliciting) {
    if (space.unacked_eliciting == 0) space.ack_deadline = now + kMaxAckDelay;
    ++space.unacked_eliciting;
    space.ack_pending = true;
  }
  UpdateIdle(now);

  return true;
}

Error Connection::ProcessFrames(SpaceId space, std::span<const uint8_t> payload,
                                Clock::time_point now, bool* ack_eliciting, bool early) {
  auto frames = ParseFrames(payload);
  if (!frames) return frames.error();
  if (frames->empty()) return ErrProtocolViolation;
  for (const Frame& frame : *frames) {
    if (IsAckEliciting(frame)) *ack_eliciting = true;
    // Outside application data only these frames may appear.
    if (space != kSpaceApplication && !std::holds_alternative<PaddingFrame>(frame) &&
        !std::holds_alternative<PingFrame>(frame) && !std::holds_alternative<AckFrame>(frame) &&
        !std::holds_alternative<CryptoFrame>(frame) &&
        !(std::holds_alternative<ConnectionCloseFrame>(frame) &&
          !std::get<ConnectionCloseFrame>(frame).application))
      return ErrProtocolViolation;
    // 0-RTT carries no acknowledgements, handshake data or answers to the server.
    if (early &&
        (std::holds_alternative<AckFrame>(frame) || std::holds_alternative<CryptoFrame>(frame) ||
         std::holds_alternative<HandshakeDoneFrame>(frame) ||
         std::holds_alternative<NewTokenFrame>(frame) ||
         std::holds_alternative<PathResponseFrame>(frame) ||
         std::holds_alternative<RetireConnectionIdFrame>(frame)))
      return ErrProtocolViolation;
    Error err = std::visit(
        [&](const auto& f) -> Error {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, AckFrame>) {
            return OnAckFrame(space, f, now);
          } else if constexpr (std::is_same_v<F, CryptoFrame>) {
            return OnCryptoFrame(space, f);
          } else if constexpr (std::is_same_v<F, StreamFrame>) {
            return OnStreamFrame(f, early);
          } else if constexpr (std::is_same_v<F, MaxDataFrame>) {
            peer_max_data_ = std::max(peer_max_data_, f.maximum);
          } else if constexpr (std::is_same_v<F, MaxStreamDataFrame>) {
            auto s = PeerStream(f.stream_id);
            if (!s) return s.error();
            if (*s && !(*s)->can_send) return ErrStreamState;
            if (*s) (*s)->send_limit = std::max((*s)->send_limit, f.maximum);
          } else if constexpr (std::is_same_v<F, MaxStreamsFrame>) {
            uint64_t& limit = peer_max_streams_[f.bidirectional ? 0 : 1];
            limit = std::max(limit, f.maximum);
          } else if constexpr (std::is_same_v<F, ResetStreamFrame>) {
            auto s = PeerStream(f.stream_id);
            if (!s) return s.error();
            if (*s && !(*s)->can_receive) return ErrStreamState;
            if (*s && !(*s)->reset_received) {
              if (Error e = (*s)->receive.Insert(f.final_size, {}, true)) return e;
              (*s)->reset_received = f.error_code;
              readable_.insert(f.stream_id);
            }
          } else if constexpr (std::is_same_v<F, StopSendingFrame>) {
            auto s = PeerStream(f.stream_id);
            if (!s) return s.error();
            if (*s && !(*s)->can_send) return ErrStreamState;
            if (*s && !(*s)->reset_sent && !(*s)->send.AllAcked()) {
              (*s)->reset_sent = f.error_code;
              (*s)->reset_pending = true;
            }
          } else if constexpr (std::is_same_v<F, PathChallengeFrame>) {
            path_responses_.push_back(f.data);
          } else if constexpr (std::is_same_v<F, PathResponseFrame>) {
            // The peer answered from the new path: it is validated.
            if (path_challenge_ && f.data == *path_challenge_) path_challenge_.reset();
          } else if constexpr (std::is_same_v<F, ConnectionCloseFrame>) {
            close_ = CloseInfo{true, f.application, f.error_code,
                               std::string(f.reason.begin(), f.reason.end()), false};
            state_ = State::kDraining;
            closing_deadline_ = now + 3 * rtt_.ProbeTimeout();
          } else if constexpr (std::is_same_v<F, HandshakeDoneFrame>) {
            if (perspective_ == Perspective::kServer) return ErrProtocolViolation;
            if (!handshake_confirmed_) {
              handshake_confirmed_ = true;
              DiscardSpace(kSpaceHandshake);
            }
          } else if constexpr (std::is_same_v<F, NewTokenFrame>) {
            if (perspective_ == Perspective::kServer) return ErrProtocolViolation;
          } else if constexpr (std::is_same_v<F, DatagramFrame>) {
            // Only as large as announced, and not at all when none was.
            const size_t frame_size =
                1 + (f.to_packet_end ? 0 : VarintLength(f.data.size())) + f.data.size();
            if (!config_.max_datagram_frame_size || frame_size > config_.max_datagram_frame_size)
              return ErrProtocolViolation;
            if (datagrams_in_.size() < kDatagramQueue)
              datagrams_in_.emplace_back(f.data.begin(), f.data.end());
          }
          // PADDING, PING, the *_BLOCKED frames, NEW_CONNECTION_ID and RETIRE_CONNECTION_ID need
          // nothing: this side keeps sending to the connection ID it has.
          return {};
        },
        frame);
    if (err) return err;
    if (state_ == State::kDraining) return {};
  }
  return {};
}

Error Connection::OnCryptoFrame(SpaceId space, const CryptoFrame& frame) {
  PacketSpace& s = spaces_[space];
  // A peer may not make us buffer more than this ahead of what the handshake read.
  if (frame.offset + frame.data.size() > s.crypto_receive.ReadOffset() + 64 * 1024)
    return ErrCryptoBuffer;
  if (Error err = s.crypto_receive.Insert(frame.offset, frame.data, false)) return err;
  std::vector<uint8_t> data(s.crypto_receive.Readable());
  if (data.empty()) return {};
  s.crypto_receive.Read(data);
  if (Error err = tls_->Provide(LevelOf(space), data)) {
    if (tls_->Refused()) {
      // A refused client learns nothing from us: no close, no acknowledgement.
      EnterClosed(CloseInfo{false, false, 0, err.text(), false});
      return {};
    }
    Close(0x100 + tls_->FailureAlert(), err.text(), false);
    return {};
  }
  if (Error err = ProcessTlsEvents()) {
    Fail(TransportErrorCode::kProtocolViolation, err);
    return {};
  }
  return {};
}

Error Connection::OnStreamFrame(const StreamFrame& frame, bool early) {
  auto found = PeerStream(frame.stream_id);
  if (!found) return found.error();
  Stream* s = *found;
  if (!s) return {};  // a stream already finished here
  if (!s->can_receive) return ErrStreamState;
  const uint64_t before = s->receive.HighestOffset();
  const uint64_t end = frame.offset + frame.data.size();
  if (end > s->receive_limit) return ErrFlowControl;
  if (Error err = s->receive.Insert(frame.offset, frame.data, frame.fin)) return err;
  const uint64_t grown = s->receive.HighestOffset() - before;
  data_received_ += grown;
  if (data_received_ > receive_limit_) return ErrFlowControl;
  readable_.insert(frame.stream_id);
  if (early) early_streams_.insert(frame.stream_id);
  return {};
}

Error Connection::OnAckFrame(SpaceId id, const AckFrame& ack, Clock::time_point now) {
  PacketSpace& space = spaces_[id];
  const uint64_t largest = ack.ranges.front().largest;
  if (largest >= space.next_packet_number) return ErrProtocolViolation;
  // The packets this frame newly acknowledges, lowest first.
  std::vector<std::map<uint64_t, SentPacket>::iterator> newly;
  for (auto range = ack.ranges.rbegin(); range != ack.ranges.rend(); ++range) {
    for (auto it = space.sent.lower_bound(range->smallest);
         it != space.sent.end() && it->first <= range->largest; ++it)
      newly.push_back(it);
  }
  if (newly.empty()) return {};
  const uint64_t prior_in_flight = bytes_in_flight_;
  space.largest_acked = std::max(space.largest_acked, static_cast<int64_t>(largest));
  bool any_eliciting = false;
  for (const auto& it : newly)
    any_eliciting = any_eliciting || it->second.ack_eliciting;
  if (newly.back()->first == largest) {
    if (any_eliciting) {
      Duration delay{0};
      if (id == kSpaceApplication)
        delay = std::chrono::microseconds(ack.ack_delay << peer_params_.ack_delay_exponent);
      rtt_.Update(now - newly.back()->second.time, delay,
                  std::chrono::milliseconds(peer_params_.max_ack_delay_ms), handshake_confirmed_);
    }
    cc_->MaybeExitSlowStart();
  }
  std::vector<AckedPacketInfo> acked;
  bool packet_size_grew = false;
  for (const auto& it : newly) {
    SentPacket& p = it->second;
    if (id == kSpaceApplication && mtu_.IsProbe(it->first) && mtu_.OnProbeAcked())
      packet_size_grew = true;
    if (p.in_flight) {
      bytes_in_flight_ -= p.size;
      acked.push_back({static_cast<int64_t>(it->first), p.size, {}});
    }
    for (const auto& item : p.items)
      OnItemAcked(item);
    space.sent.erase(it);
  }
  // Losses first: a cut this frame reveals puts its own acknowledgements inside the recovery
  // period, so they do not grow the window that was just reduced.
  DetectLoss(id, now);
  for (const AckedPacketInfo& a : acked)
    cc_->OnPacketAcked(a.packet_number, a.bytes_acked, prior_in_flight, now);
  if (!acked.empty() || !lost_since_event_.empty()) {
    cc_->OnCongestionEventEx(prior_in_flight, now, acked, lost_since_event_);
    lost_since_event_.clear();
  }
  if (packet_size_grew) cc_->SetMaxDatagramSize(mtu_.Current());
  pto_count_ = 0;
  return {};
}

}  // namespace tarsel::transport::quic
