#include "transport/mkcp/conversation.h"

#include <algorithm>
#include <cstring>

#include "common/net/conn/errors.h"

namespace tarsel::transport::mkcp {

namespace conn = common::net::conn;

namespace {

constexpr uint32_t kHalfRange = 0x7fffffff;  // 2^31 - 1: the 32-bit wrap comparisons' limit

}  // namespace

Conversation::Conversation(const Config& cfg, uint16_t conv, uint32_t mss, uint32_t now)
    : cfg_(cfg),
      conv_(conv),
      mss_(mss),
      sending_in_flight_size_(cfg.SendingInFlightSize()),
      receiving_in_flight_size_(cfg.ReceivingInFlightSize()),
      sending_buffer_size_(cfg.SendingBufferSize()),
      min_rtt_(cfg.Tti()),
      rto_updated_(now),
      state_begin_(now),
      last_incoming_(now),
      last_ping_(now),
      control_window_(sending_in_flight_size_) {}

Conversation::QueueOutcome Conversation::Queue(std::span<const uint8_t> chunk) {
  if (state_ != ConnState::kOpen) return QueueOutcome::kClosed;
  if (send_window_.size() > sending_buffer_size_) return QueueOutcome::kWindowFull;
  DataSegment s;
  s.number = send_next_++;
  s.payload.assign(chunk.begin(), chunk.end());
  send_window_.push_back(std::move(s));
  signal_write();
  return QueueOutcome::kQueued;
}

size_t Conversation::Take(std::span<uint8_t> b) {
  const size_t n = std::min(b.size(), read_buf_.size() - read_offset_);
  if (n == 0) return 0;
  std::memcpy(b.data(), read_buf_.data() + read_offset_, n);
  read_offset_ += n;
  if (read_offset_ == read_buf_.size()) {
    read_buf_.clear();
    read_offset_ = 0;
  }
  return n;
}

bool Conversation::ReadAtEnd() const {
  return read_buf_.size() == read_offset_ &&
         (state_ == ConnState::kLocalClosing || state_ == ConnState::kTerminating ||
          state_ == ConnState::kTerminated);
}

Error Conversation::Close(uint32_t now, bool& run_terminate) {
  run_terminate = false;
  switch (state_) {
    case ConnState::kOpen:
      SetState(ConnState::kLocalClosing, now);
      return {};
    case ConnState::kRemoteClosing:
      SetState(ConnState::kTerminating, now);
      return {};
    case ConnState::kRemoteTerminating:
      SetState(ConnState::kTerminated, now);
      run_terminate = true;
      return {};
    default:
      return conn::kClosed;
  }
}

void Conversation::SetState(ConnState s, uint32_t now) {
  if (s == state_) return;
  state_ = s;
  state_begin_ = now;
  switch (s) {
    case ConnState::kLocalClosing:
      signal_read();
      signal_write();
      break;
    case ConnState::kRemoteClosing:
      DropSendWindow();
      signal_write();
      break;
    case ConnState::kTerminating:
    case ConnState::kRemoteTerminating:
    case ConnState::kTerminated:
      DropSendWindow();
      signal_read();
      signal_write();
      break;
    case ConnState::kOpen:
      break;
  }
}

// Every segment that leaves the window stops being in flight, whichever way it leaves: counting
// only individual acknowledgements would let the loss rate drift to 0 and the congestion window
// only grow.
void Conversation::ForgetInFlight(const DataSegment& s) {
  if (s.transmit > 0 && total_in_flight_ > 0) --total_in_flight_;
}

void Conversation::DropSendWindow() {
  for (const DataSegment& s : send_window_)
    ForgetInFlight(s);
  send_window_.clear();
}

void Conversation::UpdateFirstUnacked() {
  const uint32_t first = send_window_.empty() ? send_next_ : send_window_.front().number;
  if (first != first_unacked_) {
    first_unacked_ = first;
    first_unacked_was_updated_ = true;
  }
}

void Conversation::HandleOption(uint8_t option, uint32_t now) {
  if ((option & kOptionClose) == 0) return;
  if (state_ == ConnState::kOpen) SetState(ConnState::kRemoteClosing, now);
  if (state_ == ConnState::kLocalClosing) SetState(ConnState::kTerminating, now);
}

void Conversation::ProcessSendingNext(uint32_t n) {
  // Every data segment carries n, mostly the same one again: the list is walked only when its
  // smallest number lies below n.
  if (ack_list_.empty() || n <= ack_list_min_) return;
  const size_t before = ack_list_.size();
  uint32_t kept_min = UINT32_MAX;
  std::erase_if(ack_list_, [n, &kept_min](const AckItem& i) {
    if (i.number < n) return true;
    kept_min = std::min(kept_min, i.number);
    return false;
  });
  ack_list_min_ = kept_min;
  if (ack_list_.size() != before) ack_dirty_ = true;
}

void Conversation::ProcessReceivingNext(uint32_t n) {
  const size_t before = send_window_.size();
  auto below = [&](const DataSegment& s) {
    if (s.number >= n) return false;
    ForgetInFlight(s);
    return true;
  };
  // Every acknowledgement segment carries n: while the window's numbers have not wrapped, those
  // below n are a prefix, so the rest of the window is not walked each time.
  if (!send_window_.empty() && send_window_.front().number <= send_window_.back().number) {
    while (!send_window_.empty() && below(send_window_.front()))
      send_window_.pop_front();
  } else {
    std::erase_if(send_window_, below);
  }
  UpdateFirstUnacked();
  if (send_window_.size() != before) signal_write();
}

bool Conversation::ProcessAck(uint32_t n) {
  if (n - first_unacked_ > kHalfRange || n - send_next_ < kHalfRange) return false;
  if (send_window_.empty()) return false;
  // The window is in sending order; acknowledgement segments repeat up to 128 numbers, most of
  // them already removed, so each is looked up by bisection, not by a walk of the window.
  const uint32_t base = send_window_.front().number;
  auto it = std::lower_bound(
      send_window_.begin(), send_window_.end(), n - base,
      [base](const DataSegment& s, uint32_t offset) { return s.number - base < offset; });
  if (it == send_window_.end() || it->number != n) return false;
  if (total_in_flight_ > 0) --total_in_flight_;
  send_window_.erase(it);
  UpdateFirstUnacked();
  signal_write();
  return true;
}

void Conversation::HandleFastAck(uint32_t m) {
  const uint32_t d = rto_ / 3;
  if (d == 0 || send_window_.empty()) return;
  for (DataSegment& s : send_window_) {
    if (s.number == m || m - s.number >= 0x80000000u) break;
    if (s.transmit > 0 && s.timeout > d) s.timeout -= d;
  }
}

void Conversation::UpdatePeerRto(uint32_t p, uint32_t now) {
  if (p == 0 || now - rto_updated_ < 3000) return;
  rto_ = p;
  rto_updated_ = now;
}

void Conversation::UpdateRtt(uint32_t r, uint32_t now) {
  if (r >= 0x80000000u) return;
  if (srtt_ == 0) {
    srtt_ = r;
    rtt_variation_ = r / 2;
  } else {
    const uint32_t delta = r > srtt_ ? r - srtt_ : srtt_ - r;
    rtt_variation_ = (3 * rtt_variation_ + delta) / 4;
    srtt_ = (7 * srtt_ + r) / 8;
    if (srtt_ < min_rtt_) srtt_ = min_rtt_;
  }
  uint32_t base =
      min_rtt_ < 4 * rtt_variation_ ? srtt_ + 4 * rtt_variation_ : srtt_ + rtt_variation_;
  base = std::min<uint32_t>(base, 10000);
  rto_ = base * 5 / 4;
  rto_updated_ = now;
}

void Conversation::OnPacketLoss(uint32_t rate) {
  if (rto_ == 0) return;
  if (rate >= 15)
    control_window_ = control_window_ * 3 / 4;
  else if (rate <= 5)
    control_window_ += control_window_ / 4;
  control_window_ = std::max<uint32_t>(control_window_, 16);
  control_window_ = std::min<uint32_t>(control_window_, 2 * sending_in_flight_size_);
}

// Delivered bytes that nobody reads are held only up to a bound; beyond it data segments are
// neither stored nor acknowledged, so the sender retransmits them once the reader catches up.
size_t Conversation::ReadBufBound() const {
  return size_t{receiving_in_flight_size_} * mss_;
}

void Conversation::InputData(const DataSegment& d, uint32_t now) {
  HandleOption(d.option, now);
  ProcessSendingNext(d.sending_next);
  const bool in_window = d.number - recv_next_ < receiving_in_flight_size_;
  const bool room = read_buf_.size() - read_offset_ < ReadBufBound();
  if (in_window && room) {
    ack_list_min_ = ack_list_.empty() ? d.number : std::min(ack_list_min_, d.number);
    ack_list_.push_back({d.number, d.timestamp, 0});
    ack_dirty_ = true;
    recv_cache_.try_emplace(d.number, d.payload);
  }
  Deliver();
}

void Conversation::Deliver() {
  bool delivered = false;
  for (auto it = recv_cache_.find(recv_next_); it != recv_cache_.end();
       it = recv_cache_.find(recv_next_)) {
    read_buf_.insert(read_buf_.end(), it->second.begin(), it->second.end());
    recv_cache_.erase(it);
    ++recv_next_;
    delivered = true;
  }
  if (delivered) signal_read();
}

bool Conversation::InputAck(const AckSegment& a, uint32_t now) {
  HandleOption(a.option, now);
  if (a.receiving_window > remote_recv_win_) remote_recv_win_ = a.receiving_window;
  ProcessReceivingNext(a.receiving_next);
  if (a.numbers.empty()) return false;
  uint32_t max_ack = 0;
  bool max_ack_removed = false;
  for (uint32_t n : a.numbers) {
    const bool removed = ProcessAck(n);
    if (n > max_ack) {
      max_ack = n;
      max_ack_removed = removed;
    }
  }
  if (max_ack_removed) {
    HandleFastAck(max_ack);
    const uint32_t sample = now - a.timestamp;
    if (sample < 10000) UpdateRtt(sample, now);
  }
  return true;
}

// Returns true when the conversation has to terminate once the input is done.
bool Conversation::InputCommand(const CmdOnlySegment& c, uint32_t now) {
  HandleOption(c.option, now);
  bool terminate = false;
  if (c.cmd == kCmdTerminate) {
    switch (state_) {
      case ConnState::kOpen:
      case ConnState::kRemoteClosing:
        SetState(ConnState::kRemoteTerminating, now);
        break;
      case ConnState::kLocalClosing:
        SetState(ConnState::kTerminating, now);
        break;
      case ConnState::kTerminating:
        SetState(ConnState::kTerminated, now);
        terminate = true;
        break;
      default:
        break;
    }
  }
  ProcessReceivingNext(c.receiving_next);
  ProcessSendingNext(c.sending_next);
  UpdatePeerRto(c.peer_rto, now);
  if (c.option == kOptionClose || c.cmd == kCmdTerminate) {
    signal_read();
    signal_write();
  }
  return terminate;
}

Conversation::InputOutcome Conversation::Input(const std::vector<Segment>& segments, uint32_t now) {
  InputOutcome out;
  if (segments.empty() || state_ == ConnState::kTerminated) return out;
  last_incoming_ = now;
  for (const Segment& s : segments) {
    if (ConversationOf(s) != conv_) break;
    if (const auto* d = std::get_if<DataSegment>(&s)) {
      InputData(*d, now);
      out.flush = true;
    } else if (const auto* a = std::get_if<AckSegment>(&s)) {
      out.flush = InputAck(*a, now) || out.flush;
    } else if (InputCommand(std::get<CmdOnlySegment>(s), now)) {
      out.terminate = true;
    }
  }
  return out;
}

CmdOnlySegment Conversation::PingSegment(uint8_t cmd) const {
  return {.conv = conv_,
          .cmd = cmd,
          .option = OptionByte(),
          .sending_next = first_unacked_,
          .receiving_next = recv_next_,
          .peer_rto = rto_};
}

AckSegment Conversation::NewAckSegment() const {
  return {.conv = conv_,
          .option = OptionByte(),
          .receiving_window = recv_next_ + receiving_in_flight_size_,
          .receiving_next = recv_next_,
          .timestamp = 0,
          .numbers = {}};
}

void Conversation::FlushAcks(uint32_t now, const Sink& sink) {
  if (ack_list_.empty()) return;
  constexpr size_t kMaxNumbers = 128;
  AckSegment seg = NewAckSegment();
  std::vector<uint32_t> not_due;
  for (AckItem& item : ack_list_) {
    if (item.next_flush > now) {
      if (not_due.size() < kMaxNumbers) not_due.push_back(item.number);
      continue;
    }
    seg.numbers.push_back(item.number);
    if (item.timestamp - seg.timestamp < kHalfRange) seg.timestamp = item.timestamp;
    item.next_flush = now + std::max<uint32_t>(rto_ / 2, 20);
    if (seg.numbers.size() == kMaxNumbers) {
      sink(seg);
      seg = NewAckSegment();
      ack_dirty_ = false;
    }
  }
  if (!ack_dirty_ && seg.numbers.empty()) return;
  for (size_t i = 0; i < not_due.size() && seg.numbers.size() < kMaxNumbers; ++i)
    seg.numbers.push_back(not_due[i]);
  sink(seg);
  ack_dirty_ = false;
}

void Conversation::FlushSend(uint32_t now, const Sink& sink) {
  if (send_window_.empty()) {
    if (first_unacked_was_updated_) {
      first_unacked_was_updated_ = false;
      last_ping_ = now;
      sink(PingSegment(kCmdPing));
    }
    return;
  }
  uint32_t window = std::min(sending_in_flight_size_, remote_recv_win_ - first_unacked_);
  if (cfg_.Congestion) window = std::min(window, control_window_);
  const uint64_t limit = uint64_t{20} * window;
  uint64_t sent = 0;
  uint32_t losses = 0;
  for (DataSegment& s : send_window_) {
    if (now - s.timeout >= kHalfRange) continue;
    if (s.transmit > 0)
      ++losses;
    else
      ++total_in_flight_;
    s.conv = conv_;
    s.timestamp = now;
    s.sending_next = first_unacked_;
    s.option = OptionByte();
    ++s.transmit;
    s.timeout = now + std::max(rto_, cfg_.Tti());
    sink(s);
    if (++sent >= limit) break;
  }
  if (cfg_.Congestion && sent > 0 && total_in_flight_ > 0)
    OnPacketLoss(losses * 100 / total_in_flight_);
  first_unacked_was_updated_ = false;
}

bool Conversation::Flush(uint32_t now, const Sink& sink) {
  if (state_ == ConnState::kTerminated) return false;
  if (state_ == ConnState::kOpen && now - last_incoming_ >= 30000)
    SetState(ConnState::kLocalClosing, now);
  if (state_ == ConnState::kLocalClosing && send_window_.empty())
    SetState(ConnState::kTerminating, now);
  if (state_ == ConnState::kTerminating) {
    const CmdOnlySegment terminate = PingSegment(kCmdTerminate);
    last_ping_ = now;
    const bool over = now - state_begin_ > 8000;
    if (over) SetState(ConnState::kTerminated, now);
    sink(terminate);
    return over;
  }
  if (state_ == ConnState::kRemoteTerminating && now - state_begin_ > 4000)
    SetState(ConnState::kTerminating, now);
  if (state_ == ConnState::kLocalClosing && now - state_begin_ > 15000)
    SetState(ConnState::kTerminating, now);
  FlushAcks(now, sink);
  FlushSend(now, sink);
  if (now - last_ping_ >= 3000) {
    sink(PingSegment(kCmdPing));
    last_ping_ = now;
  }
  return state_ == ConnState::kTerminated;
}

}  // namespace tarsel::transport::mkcp
