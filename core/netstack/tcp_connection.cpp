#include "netstack/tcp_connection.h"

#include <algorithm>

namespace tarsel::netstack {

namespace {

using namespace tcp_flag;

// How long a closed connection stays to answer a repeated FIN. The stack owns no ports that a
// new connection could reuse too early, so this is far below 2 MSL.
constexpr auto kTimeWait = std::chrono::seconds(1);

uint8_t ScaleFor(size_t buffer) {
  uint8_t shift = 0;
  while (shift < 14 && (buffer >> shift) > 65535)
    ++shift;
  return shift;
}

}  // namespace

TcpConnection::TcpConnection(TcpEndpoints endpoints, const TcpSegment& syn,
                             const TcpSettings& settings, uint32_t initial_sequence, Emit emit,
                             Clock::time_point now)
    : ends_(std::move(endpoints)),
      settings_(settings),
      emit_(std::move(emit)),
      receive_limit_(std::min(settings.initial_receive_buffer, settings.receive_buffer)) {
  receive_next_ = syn.seq + 1;
  if (syn.window_scale) {
    send_scale_ = std::min<uint8_t>(*syn.window_scale, 14);
    receive_scale_ = ScaleFor(settings_.receive_buffer);
  }
  sack_permitted_ = syn.sack_permitted;
  send_mss_ = std::min<uint16_t>(syn.mss.value_or(536), settings_.mss);
  if (send_mss_ < 64) send_mss_ = 64;
  send_window_ = syn.window;
  window_update_seq_ = syn.seq;
  initial_sequence_ = initial_sequence;
  send_unacked_ = initial_sequence;
  send_next_ = send_max_ = initial_sequence + 1;
  send_buffer_seq_ = initial_sequence + 1;
  window_update_ack_ = initial_sequence;
  cc_ = std::make_unique<TcpCongestion>(settings_.congestion, send_mss_);
  SendSynAck();
  timed_ = {initial_sequence, now};
  retransmit_at_ = now + rtt_.Rto();
  last_heard_ = now;
  if (settings_.keep_alive.idle.count() > 0) keep_alive_at_ = now + settings_.keep_alive.idle;
}

TcpConnection::TcpConnection(TcpEndpoints endpoints, const TcpSettings& settings,
                             uint32_t initial_sequence, Emit emit, Clock::time_point now)
    : ends_(std::move(endpoints)),
      settings_(settings),
      emit_(std::move(emit)),
      receive_limit_(std::min(settings.initial_receive_buffer, settings.receive_buffer)) {
  state_ = State::kSynSent;
  receive_scale_ = ScaleFor(settings_.receive_buffer);
  initial_sequence_ = initial_sequence;
  send_unacked_ = initial_sequence;
  send_next_ = send_max_ = initial_sequence + 1;
  send_buffer_seq_ = initial_sequence + 1;
  window_update_ack_ = initial_sequence;
  SendSyn();
  timed_ = {initial_sequence, now};
  retransmit_at_ = now + rtt_.Rto();
  last_heard_ = now;
  if (settings_.keep_alive.idle.count() > 0) keep_alive_at_ = now + settings_.keep_alive.idle;
}

void TcpConnection::SendSyn() {
  TcpOutOptions options;
  options.mss = settings_.mss;
  options.sack_permitted = true;
  options.window_scale = receive_scale_;
  emit_(BuildTcpPacket(ends_.local, ends_.local_port, ends_.remote, ends_.remote_port,
                       initial_sequence_, 0, kSyn,
                       static_cast<uint16_t>(std::min<size_t>(ReceiveRoom(), 65535)), options, {}),
        0);
}

void TcpConnection::OnSynSent(const TcpSegment& s, Clock::time_point now) {
  const bool acks_syn = s.Has(kAck) && s.ack == initial_sequence_ + 1;
  if (s.Has(kRst)) {
    if (acks_syn) Terminate("connection refused");
    return;
  }
  if (s.Has(kAck) && !acks_syn) {
    emit_(BuildTcpPacket(ends_.local, ends_.local_port, ends_.remote, ends_.remote_port, s.ack, 0,
                         kRst, 0, {}, {}),
          0);
    return;
  }
  if (!s.Has(kSyn) || !acks_syn) return;  // a simultaneous open is not supported
  receive_next_ = s.seq + 1;
  if (s.window_scale)
    send_scale_ = std::min<uint8_t>(*s.window_scale, 14);
  else
    receive_scale_ = 0;  // scaling needs both sides
  sack_permitted_ = s.sack_permitted;
  send_mss_ = std::max<uint16_t>(std::min<uint16_t>(s.mss.value_or(536), settings_.mss), 64);
  send_window_ = s.window;  // a SYN's window is never scaled
  window_update_seq_ = s.seq;
  window_update_ack_ = s.ack;
  send_unacked_ = s.ack;
  cc_ = std::make_unique<TcpCongestion>(settings_.congestion, send_mss_);
  if (timed_)
    rtt_.AddSample(std::chrono::duration_cast<RttEstimator::Duration>(now - timed_->second));
  timed_.reset();
  retries_ = 0;
  retransmit_at_.reset();
  state_ = State::kEstablished;
  SendAck();
  Output(now);
}

size_t TcpConnection::ReceiveRoom() const {
  const size_t free = receive_limit_ - std::min(receive_limit_, Readable());
  return std::min<size_t>(free, size_t{65535} << receive_scale_);
}

uint16_t TcpConnection::AdvertisedWindow() const {
  return static_cast<uint16_t>(std::min<size_t>(ReceiveRoom() >> receive_scale_, 65535));
}

size_t TcpConnection::Unsent() const {
  const size_t sent = std::min<size_t>(send_next_ - send_buffer_seq_, send_buffer_.size());
  return send_buffer_.size() - sent;
}

std::vector<SackBlock> TcpConnection::SackBlocks() const {
  std::array<SackBlock, kMaxSackBlocksSent> blocks;
  const size_t n = out_of_order_ranges_.Blocks(blocks);
  return {blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(n)};
}

void TcpConnection::Send(uint8_t flags, uint32_t seq, std::span<const uint8_t> payload) {
  TcpOutOptions options;
  if (sack_permitted_ && !out_of_order_.empty()) options.sack = SackBlocks();
  const uint16_t window = (flags & kSyn)
                              ? static_cast<uint16_t>(std::min<size_t>(ReceiveRoom(), 65535))
                              : AdvertisedWindow();
  if (flags & kSyn) {
    options.mss = settings_.mss;
    options.sack_permitted = sack_permitted_;
    if (receive_scale_ != 0 || send_scale_ != 0) options.window_scale = receive_scale_;
  }
  last_advertised_ = (flags & kSyn) ? window : static_cast<uint32_t>(window) << receive_scale_;
  ack_pending_ = false;
  emit_(BuildTcpPacket(ends_.local, ends_.local_port, ends_.remote, ends_.remote_port, seq,
                       receive_next_, flags | kAck, window, options, payload, settings_.offload),
        settings_.offload ? send_mss_ : 0);
}

size_t TcpConnection::MaxPacketPayload() const {
  if (!settings_.offload) return send_mss_;
  // Whole segments, so that the device cuts no short one in the middle of the stream.
  return std::max<size_t>(send_mss_, settings_.max_packet_payload / send_mss_ * send_mss_);
}

void TcpConnection::SendSynAck() {
  Send(kSyn, initial_sequence_, {});
}

void TcpConnection::SendAck() {
  Send(0, send_next_, {});
}

void TcpConnection::FlushAck() {
  if (ack_pending_ && state_ != State::kClosed) SendAck();
}

void TcpConnection::SendData(uint32_t seq, size_t length, uint8_t flags, Clock::time_point now) {
  const size_t offset = seq - send_buffer_seq_;
  std::vector<uint8_t> payload(length);
  send_buffer_.CopyOut(offset, payload);
  if (SeqLess(seq, send_max_))
    retransmitted_bytes_ += std::min<uint32_t>(static_cast<uint32_t>(length), send_max_ - seq);
  Send(flags, seq, payload);
  cc_->OnSegmentSent(seq, static_cast<uint32_t>(length), now);
}

bool TcpConnection::Paced(Clock::time_point now) {
  const std::optional<Clock::time_point> at = cc_->NextSendTime(now);
  if (!at || *at <= now) return false;
  pace_at_ = *at;
  return true;
}

void TcpConnection::ArmRetransmit(Clock::time_point now) {
  if (!retransmit_at_) retransmit_at_ = now + rtt_.Rto();
}

void TcpConnection::Terminate(std::string failure) {
  state_ = State::kClosed;
  if (failure_.empty()) failure_ = std::move(failure);
  retransmit_at_.reset();
  time_wait_until_.reset();
  keep_alive_at_.reset();
  pace_at_.reset();
}

void TcpConnection::EnterTimeWait(Clock::time_point now) {
  state_ = State::kTimeWait;
  retransmit_at_.reset();
  time_wait_until_ = now + kTimeWait;
}

void TcpConnection::OnSegment(const TcpSegment& s, Clock::time_point now) {
  if (state_ == State::kClosed) return;
  last_heard_ = now;
  probes_unanswered_ = 0;
  if (state_ == State::kSynSent) {
    OnSynSent(s, now);
    return;
  }
  if (s.Has(kRst)) {
    // Only a reset inside the window counts (RFC 5961 3.2), so a blind one cannot end us.
    const uint32_t window = std::max<uint32_t>(last_advertised_, 1);
    if (SeqLessEq(receive_next_, s.seq) && SeqLess(s.seq, receive_next_ + window))
      Terminate("connection reset by peer");
    return;
  }
  if (s.Has(kSyn)) {
    if (state_ == State::kSynReceived && s.seq + 1 == receive_next_)
      SendSynAck();
    else
      SendAck();  // RFC 5961 4.2: answer a SYN in a synchronized state with an ACK
    return;
  }
  if (!s.Has(kAck)) return;
  if (state_ == State::kSynReceived) {
    if (s.ack != initial_sequence_ + 1) {
      emit_(BuildTcpPacket(ends_.local, ends_.local_port, ends_.remote, ends_.remote_port, s.ack, 0,
                           kRst, 0, {}, {}),
            0);
      return;
    }
    state_ = State::kEstablished;
    retries_ = 0;
    send_window_ = static_cast<uint32_t>(s.window) << send_scale_;
    window_update_seq_ = s.seq;
    window_update_ack_ = s.ack;
  }
  OnAck(s, now);
  if (state_ == State::kClosed) return;
  if (!s.payload.empty() || s.Has(kFin)) OnData(s, now);
  if (state_ == State::kClosed) return;
  Output(now);
}

void TcpConnection::OnAck(const TcpSegment& s, Clock::time_point now) {
  const uint32_t ack = s.ack;
  if (SeqLess(send_max_, ack)) {
    SendAck();  // acknowledges bytes never sent
    return;
  }
  bool window_changed = false;
  if (SeqLess(window_update_seq_, s.seq) ||
      (window_update_seq_ == s.seq && SeqLessEq(window_update_ack_, ack))) {
    const uint32_t window = static_cast<uint32_t>(s.window) << send_scale_;
    window_changed = window != send_window_;
    send_window_ = window;
    window_update_seq_ = s.seq;
    window_update_ack_ = ack;
  }
  const bool advanced = SeqLess(send_unacked_, ack);
  if (advanced) {
    const uint32_t acked = ack - send_unacked_;
    if (SeqLess(send_buffer_seq_, ack)) {
      const size_t drop = std::min<size_t>(ack - send_buffer_seq_, send_buffer_.size());
      send_buffer_.Consume(drop);
      send_buffer_seq_ += static_cast<uint32_t>(drop);
    }
    send_unacked_ = ack;
    if (SeqLess(send_next_, ack)) send_next_ = ack;
    if (timed_ && SeqLess(timed_->first, ack)) {
      rtt_.AddSample(std::chrono::duration_cast<RttEstimator::Duration>(now - timed_->second));
      timed_.reset();
    }
    retries_ = 0;
    if (no_recovery_before_ && SeqLessEq(*no_recovery_before_, ack)) no_recovery_before_.reset();
    if (in_recovery_) {
      if (SeqLessEq(recover_, ack)) {
        in_recovery_ = false;
        duplicate_acks_ = 0;
        cc_->OnRecoveryEnd();
      } else if (!sack_recovery_) {
        RetransmitFirst(now);  // a partial acknowledgement: the next hole is lost too
      }
    } else {
      duplicate_acks_ = 0;
      cc_->OnAck(acked, now, rtt_.Srtt());
    }
    retransmit_at_.reset();
    if (InFlight() > 0) retransmit_at_ = now + rtt_.Rto();
    const bool fin_acked = fin_ever_sent_ && SeqLess(fin_seq_, ack);
    if (fin_acked) {
      if (state_ == State::kFinWait1) state_ = State::kFinWait2;
      if (state_ == State::kClosing) EnterTimeWait(now);
      if (state_ == State::kLastAck) Terminate("");
    }
  }
  const uint32_t newly_sacked =
      sack_permitted_ ? scoreboard_.Update(send_unacked_, send_max_, s.sack) : 0;
  cc_->OnAcknowledgement(send_unacked_, scoreboard_,
                         scoreboard_.LostBelow(send_unacked_, send_mss_), now);
  // A duplicate acknowledges nothing new and carries nothing else (RFC 5681); with SACK, one
  // that reports new bytes counts too, whatever else it does (RFC 6675 section 5).
  const bool plain_duplicate =
      !advanced && ack == send_unacked_ && s.payload.empty() && !s.Has(kFin) && !window_changed;
  if (InFlight() == 0 || (newly_sacked == 0 && !plain_duplicate)) return;
  if (in_recovery_) {
    if (!sack_recovery_) cc_->OnDuplicateAckInRecovery();
    return;
  }
  ++duplicate_acks_;
  const bool lost = SeqLess(send_unacked_, scoreboard_.LostBelow(send_unacked_, send_mss_));
  if ((duplicate_acks_ >= 3 || lost) && !no_recovery_before_) EnterRecovery(now);
}

void TcpConnection::EnterRecovery(Clock::time_point now) {
  in_recovery_ = true;
  // A peer that allowed SACK but reports no blocks gets NewReno's recovery.
  sack_recovery_ = !scoreboard_.empty();
  recover_ = send_max_;
  high_retransmitted_ = send_unacked_;
  cc_->OnFastRetransmit(InFlight());
  timed_.reset();
  if (!sack_recovery_) {
    for (int i = 0; i < 3; ++i)
      cc_->OnDuplicateAckInRecovery();
    RetransmitFirst(now);
    return;
  }
  // The first hole goes at once, whatever the window (RFC 6675 step 4.3).
  const uint32_t limit =
      SeqLess(send_unacked_ + send_mss_, send_max_) ? send_unacked_ + send_mss_ : send_max_;
  Retransmit(send_unacked_, scoreboard_.NextSackedStart(send_unacked_, limit), now);
}

uint32_t TcpConnection::Retransmit(uint32_t seq, uint32_t end, Clock::time_point now) {
  if (SeqLess(high_retransmitted_, end)) high_retransmitted_ = end;
  const uint32_t data_end = send_buffer_seq_ + static_cast<uint32_t>(send_buffer_.size());
  const uint32_t data_stop = SeqLess(data_end, end) ? data_end : end;
  const uint32_t length = SeqLess(seq, data_stop) ? data_stop - seq : 0;
  const bool fin = fin_ever_sent_ && SeqLessEq(seq, fin_seq_) && SeqLess(fin_seq_, end);
  if (length == 0 && !fin) return 0;
  if (timed_ && SeqLessEq(seq, timed_->first) && SeqLess(timed_->first, end)) timed_.reset();
  SendData(seq, length, fin ? kFin : 0, now);
  return length + (fin ? 1 : 0);
}

void TcpConnection::RetransmitFirst(Clock::time_point now) {
  if (SeqLess(send_unacked_, send_buffer_seq_ + static_cast<uint32_t>(send_buffer_.size()))) {
    const size_t outstanding = std::min<size_t>(send_max_ - send_unacked_, send_buffer_.size());
    const size_t length = std::min<size_t>(send_mss_, outstanding);
    if (length > 0) SendData(send_unacked_, length, 0, now);
  } else if (fin_ever_sent_ && send_unacked_ == fin_seq_) {
    Send(kFin, fin_seq_, {});
  }
}

void TcpConnection::OnData(const TcpSegment& s, Clock::time_point now) {
  uint32_t seq = s.seq;
  std::span<const uint8_t> data = s.payload;
  bool fin = s.Has(kFin);
  if (SeqLess(seq, receive_next_)) {
    const uint32_t skip = receive_next_ - seq;
    if (skip >= data.size() + (fin ? 1 : 0)) {
      SendAck();  // a repeat: tell the peer where we are
      return;
    }
    data = data.subspan(std::min<size_t>(skip, data.size()));
    seq = receive_next_;
  }
  if (peer_finished_) return;
  // New bytes after the reader closed: nobody will read them. A repeat of bytes already taken
  // (the peer missed our ACK) is answered above and does not count.
  if (reading_closed_ && !data.empty()) {
    Abort();
    return;
  }
  const size_t room = ReceiveRoom();
  if (seq != receive_next_) {
    const size_t offset = seq - receive_next_;
    if (offset + data.size() <= room && !data.empty()) {
      // A longer segment from a held one's start (a sender that joined segments to resend
      // them) replaces it. A repeat's range is the latest received all the same.
      auto held = out_of_order_.find(seq);
      const size_t had = held == out_of_order_.end() ? 0 : held->second.size();
      // Segments that overlap from other starts are each held whole, so a peer could make
      // the held bytes many times the window: past twice the window a new one waits for its
      // resend after the hole is filled.
      const size_t grows = data.size() > had ? data.size() - had : 0;
      if (out_of_order_bytes_ + grows <= 2 * room) {
        if (grows > 0) {
          out_of_order_[seq].assign(data.begin(), data.end());
          out_of_order_bytes_ += grows;
        }
        out_of_order_ranges_.Add(seq, seq + static_cast<uint32_t>(data.size()));
      }
    }
    SendAck();  // a duplicate ACK at once, with SACK blocks, for the peer's fast retransmit
    return;
  }
  const size_t take = std::min(data.size(), room);
  AppendReceived(data.first(take), s.payload_lasts_batch);
  receive_next_ += static_cast<uint32_t>(take);
  if (take < data.size()) fin = false;  // the FIN lies past what fit
  const bool filled_hole = !out_of_order_.empty();
  while (!out_of_order_.empty()) {
    auto first = out_of_order_.begin();
    if (SeqLess(receive_next_, first->first)) break;
    const size_t already = receive_next_ - first->first;
    const std::vector<uint8_t>& bytes = first->second;
    if (already < bytes.size()) {
      const size_t add = std::min(bytes.size() - already, ReceiveRoom());
      AppendReceived(std::span(bytes).subspan(already, add), false);
      receive_next_ += static_cast<uint32_t>(add);
      if (add < bytes.size() - already) {
        // The window's right edge never moves back, so every held segment should fit. Should
        // one not, nothing held past the cut is reported or kept: the peer sends it again.
        out_of_order_.clear();
        out_of_order_bytes_ = 0;
        break;
      }
    }
    out_of_order_bytes_ -= bytes.size();
    out_of_order_.erase(first);
  }
  if (out_of_order_.empty())
    out_of_order_ranges_.Clear();
  else
    out_of_order_ranges_.DropBelow(receive_next_);
  if (fin && out_of_order_.empty()) {
    OnFin(now);
    return;
  }
  if (filled_hole)
    SendAck();
  else
    ack_pending_ = true;
}

void TcpConnection::AppendReceived(std::span<const uint8_t> bytes, bool lasts) {
  if (bytes.empty()) return;
  if (lasts) {
    held_.push_back(bytes);
    held_bytes_ += bytes.size();
    return;
  }
  EndBatch();  // the held bytes come first
  receive_buffer_.Append(bytes);
}

void TcpConnection::EndBatch() {
  const bool taken_as_they_came =
      !held_.empty() && held_first_ == held_.size() && receive_buffer_.empty();
  if (taken_as_they_came) receive_limit_ = std::min(receive_limit_ * 2, settings_.receive_buffer);
  for (size_t i = held_first_; i < held_.size(); ++i)
    receive_buffer_.Append(held_[i]);
  held_.clear();
  held_first_ = 0;
  held_bytes_ = 0;
}

void TcpConnection::OnFin(Clock::time_point now) {
  receive_next_ += 1;
  peer_finished_ = true;
  switch (state_) {
    case State::kSynReceived:
    case State::kEstablished:
      state_ = State::kCloseWait;
      break;
    case State::kFinWait1:
      state_ = State::kClosing;
      break;
    case State::kFinWait2:
      EnterTimeWait(now);
      break;
    default:
      break;
  }
  SendAck();
}

void TcpConnection::Output(Clock::time_point now) {
  if (state_ == State::kSynSent || state_ == State::kSynReceived || state_ == State::kClosed ||
      state_ == State::kTimeWait)
    return;
  if (in_recovery_ && sack_recovery_) {
    SendInSackRecovery(now);
    return;
  }
  for (;;) {
    if (SeqLess(send_next_, send_max_) && !scoreboard_.empty()) {
      // Going back after a timeout: what the peer SACKed since is not sent again (and still
      // counts as in flight).
      const uint32_t data_end = send_buffer_seq_ + static_cast<uint32_t>(send_buffer_.size());
      const uint32_t skipped = scoreboard_.SkipSacked(send_next_);
      send_next_ = SeqLess(data_end, skipped) ? data_end : skipped;
    }
    const uint32_t window = std::min(send_window_, cc_->Window());
    if (!SendNext(window > InFlight() ? window - InFlight() : 0, now)) return;
  }
}

bool TcpConnection::SendNext(size_t room, Clock::time_point now) {
  if (fin_sent_) return false;
  // Bytes sent again stop where the peer's next SACKed range starts.
  const uint32_t hole_end = scoreboard_.NextSackedStart(send_next_, send_max_);
  const size_t unsent = Unsent();
  if (unsent > 0) {
    size_t length = std::min({MaxPacketPayload(), unsent, room});
    if (length == 0) {
      if (InFlight() == 0) ArmRetransmit(now);  // the window probe timer
      return false;
    }
    // Sender side silly-window avoidance: no small segment while others are outstanding.
    if (length < std::min(static_cast<size_t>(send_mss_), unsent) && InFlight() > 0) return false;
    if (Paced(now)) return false;
    length = std::min(length, cc_->SendQuantum(now));
    if (SeqLess(send_next_, hole_end)) length = std::min<size_t>(length, hole_end - send_next_);
    SendData(send_next_, length, length == unsent ? kPsh : 0, now);
    // Karn: a segment sent again gives no round-trip sample.
    if (!timed_ && !SeqLess(send_next_, send_max_)) timed_ = {send_next_, now};
    send_next_ += static_cast<uint32_t>(length);
    if (SeqLess(send_max_, send_next_)) send_max_ = send_next_;
    ArmRetransmit(now);
    return true;
  }
  if (fin_queued_) {
    if (Paced(now)) return false;
    fin_seq_ = send_next_;
    Send(kFin, send_next_, {});
    fin_sent_ = fin_ever_sent_ = true;
    send_next_ += 1;
    if (SeqLess(send_max_, send_next_)) send_max_ = send_next_;
    if (state_ == State::kEstablished) state_ = State::kFinWait1;
    if (state_ == State::kCloseWait) state_ = State::kLastAck;
    ArmRetransmit(now);
  }
  return false;
}

void TcpConnection::SendInSackRecovery(Clock::time_point now) {
  const uint32_t una = send_unacked_;
  uint32_t pipe = scoreboard_.Pipe(una, send_max_, high_retransmitted_, send_mss_);
  for (;;) {
    const uint32_t cwnd = cc_->Window();
    if (pipe >= cwnd || cwnd - pipe < send_mss_ || Paced(now)) return;
    const uint32_t resume = SeqLess(high_retransmitted_, una) ? una : high_retransmitted_;
    const uint32_t from = scoreboard_.SkipSacked(resume);
    const uint32_t limit = SeqLess(from + send_mss_, send_max_) ? from + send_mss_ : send_max_;
    const uint32_t hole_end = scoreboard_.NextSackedStart(from, limit);
    if (SeqLess(from, scoreboard_.LostBelow(una, send_mss_))) {
      pipe += Retransmit(from, hole_end, now);
      continue;
    }
    // New bytes, as far as the peer's window allows (send_next_ is at send_max_: recovery
    // does not start while a timeout's go-back is under way).
    const uint32_t peer_limit = una + send_window_;
    const uint32_t before = send_next_;
    if (send_next_ == send_max_)
      SendNext(std::min<uint32_t>(cwnd - pipe,
                                  SeqLess(send_next_, peer_limit) ? peer_limit - send_next_ : 0),
               now);
    if (send_next_ != before) {
      pipe += send_next_ - before;
      continue;
    }
    // Nothing new to send: a hole below the highest SACKed byte goes, though not yet lost.
    if (SeqLess(from, scoreboard_.HighestSacked(una))) {
      pipe += Retransmit(from, hole_end, now);
      continue;
    }
    return;
  }
}

void TcpConnection::OnTimer(Clock::time_point now) {
  if (time_wait_until_ && now >= *time_wait_until_) {
    Terminate("");
    return;
  }
  if (keep_alive_at_ && now >= *keep_alive_at_) {
    OnKeepAliveTimer(now);
    if (state_ == State::kClosed) return;
  }
  if (pace_at_ && now >= *pace_at_) {
    pace_at_.reset();
    Output(now);
  }
  if (!retransmit_at_ || now < *retransmit_at_) return;
  retransmit_at_.reset();
  timed_.reset();
  if (++retries_ > settings_.max_retries && !(send_window_ == 0 && InFlight() <= 1)) {
    Abort();
    failure_ = "i/o timeout";
    return;
  }
  rtt_.BackOff();
  if (state_ == State::kSynSent) {
    SendSyn();
    retransmit_at_ = now + rtt_.Rto();
    return;
  }
  if (state_ == State::kSynReceived) {
    SendSynAck();
    retransmit_at_ = now + rtt_.Rto();
    return;
  }
  if (send_window_ == 0 && !send_buffer_.empty()) {
    // Zero window probe: one byte past the window, until the peer opens it again.
    --retries_;
    SendData(send_unacked_, 1, 0, now);
    if (send_next_ == send_unacked_) send_next_ += 1;
    if (SeqLess(send_max_, send_next_)) send_max_ = send_next_;
    retransmit_at_ = now + rtt_.Rto();
    return;
  }
  if (InFlight() == 0) return;
  cc_->OnRetransmitTimeout(InFlight());
  in_recovery_ = false;
  duplicate_acks_ = 0;
  no_recovery_before_ = send_max_;
  // The peer may have dropped what it SACKed (RFC 2018 section 8): it is all sent again unless
  // SACKed anew.
  scoreboard_.Clear();
  // Go back N: everything from the first unacknowledged byte is sent again.
  send_next_ = send_unacked_;
  if (fin_sent_ && SeqLessEq(send_next_, fin_seq_)) fin_sent_ = false;
  if (state_ == State::kFinWait1 || state_ == State::kLastAck || state_ == State::kClosing) {
    // Output skips these states only when nothing is left; the FIN is re-sent below.
  }
  Output(now);
  if (!retransmit_at_) retransmit_at_ = now + rtt_.Rto();
}

void TcpConnection::OnKeepAliveTimer(Clock::time_point now) {
  const TcpSettings::KeepAlive& k = settings_.keep_alive;
  const bool idle_state =
      state_ == State::kEstablished || state_ == State::kCloseWait || state_ == State::kFinWait2;
  // Bytes in flight have the retransmission timer; a handshake or a close has its own.
  if (!idle_state || InFlight() > 0 || retransmit_at_) {
    keep_alive_at_ = now + k.idle;
    return;
  }
  if (probes_unanswered_ == 0 && last_heard_ + k.idle > now) {
    keep_alive_at_ = last_heard_ + k.idle;
    return;
  }
  if (probes_unanswered_ >= k.probes) {
    Abort();
    failure_ = "i/o timeout";
    return;
  }
  // A segment the peer must acknowledge: one below the next sequence number, no data.
  Send(kAck, send_next_ - 1, {});
  ++probes_unanswered_;
  keep_alive_at_ = now + k.interval;
}

std::optional<TcpConnection::Clock::time_point> TcpConnection::NextDeadline() const {
  std::optional<Clock::time_point> next = retransmit_at_;
  for (const auto& other : {time_wait_until_, keep_alive_at_, pace_at_})
    if (other && (!next || *other < *next)) next = other;
  return next;
}

size_t TcpConnection::Read(std::span<uint8_t> out) {
  EndBatch();
  const size_t n = std::min(out.size(), receive_buffer_.size());
  receive_buffer_.CopyOut(0, out.first(n));
  Consume(n);
  return n;
}

void TcpConnection::Consume(size_t n) {
  n = std::min(n, Readable());
  const size_t from_buffer = std::min(n, receive_buffer_.size());
  receive_buffer_.Consume(from_buffer);
  for (size_t rest = n - from_buffer; rest > 0;) {
    std::span<const uint8_t>& span = held_[held_first_];
    const size_t k = std::min(rest, span.size());
    span = span.subspan(k);
    held_bytes_ -= k;
    rest -= k;
    if (span.empty()) ++held_first_;
  }
  // Tell a peer that the window reopened once it is worth a few segments (RFC 1122 4.2.3.3).
  const size_t threshold = std::min<size_t>(receive_limit_ / 2, 4u * settings_.mss);
  if (n > 0 && !peer_finished_ && Established() && last_advertised_ < receive_limit_ / 2 &&
      ReceiveRoom() >= last_advertised_ + threshold)
    SendAck();
}

size_t TcpConnection::WriteRoom() const {
  if (fin_queued_ || (state_ != State::kEstablished && state_ != State::kCloseWait)) return 0;
  return settings_.send_buffer - std::min(settings_.send_buffer, send_buffer_.size());
}

size_t TcpConnection::Write(std::span<const uint8_t> data, Clock::time_point now) {
  const size_t n = std::min(data.size(), WriteRoom());
  send_buffer_.Append(data.first(n));
  Output(now);
  return n;
}

void TcpConnection::Shutdown(Clock::time_point now) {
  if (fin_queued_ || state_ == State::kClosed) return;
  fin_queued_ = true;
  Output(now);
}

void TcpConnection::Close(Clock::time_point now) {
  if (state_ == State::kClosed) return;
  reading_closed_ = true;
  if (Readable() > 0 || state_ == State::kSynReceived || state_ == State::kSynSent) {
    Abort();
    return;
  }
  Shutdown(now);
}

void TcpConnection::Abort() {
  if (state_ == State::kClosed) return;
  Send(kRst, send_next_, {});
  Terminate("connection reset");
}

}  // namespace tarsel::netstack
