#include "netstack/packet_congestion.h"

#include <algorithm>

#include "netstack/sack_scoreboard.h"

namespace tarsel::netstack {

PacketCongestion::PacketCongestion(Sender& sender, std::function<int64_t(Clock::time_point)> budget,
                                   uint32_t mss)
    : sender_(sender), budget_(std::move(budget)), mss_(mss) {
  sender_.SetRTTStatsProvider(&rtt_);
}

void PacketCongestion::OnSegmentSent(uint32_t seq, uint32_t length, Clock::time_point now) {
  if (length == 0) return;
  if (!started_) {
    una_ = seq;
    started_ = true;
  }
  last_event_ = now;
  const uint64_t start = Offset(seq);
  const uint64_t end = start + length;
  // Bytes sent again: the packets that carried them count as lost.
  prior_in_flight_ = bytes_in_flight_;
  auto it = in_flight_.upper_bound(start);
  if (it != in_flight_.begin() && std::prev(it)->first + std::prev(it)->second.length > start) --it;
  while (it != in_flight_.end() && it->first < end)
    Lost(it++);
  Report(now);
  const bool again = start < highest_sent_;
  for (uint64_t at = start; at < end; at += mss_) {
    const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(mss_, end - at));
    const int64_t number = next_number_++;
    const bool retransmission = again || at < highest_sent_;
    in_flight_.emplace(at, Packet{number, chunk, now, retransmission});
    bytes_in_flight_ += chunk;
    // Bytes sent again give no sample (Karn): their acknowledgement may be the first sending's,
    // and a round trip or delivery rate measured from the second would be far too short.
    sender_.OnPacketSent(now, bytes_in_flight_, number, chunk, !retransmission);
  }
  highest_sent_ = std::max(highest_sent_, end);
}

void PacketCongestion::OnAcknowledgement(uint32_t una, const SackScoreboard& sacked,
                                         uint32_t lost_below, Clock::time_point now) {
  if (!started_) return;
  last_event_ = now;
  if (SeqLess(una_, una)) {
    una_offset_ = Offset(una);
    una_ = una;
  }
  prior_in_flight_ = bytes_in_flight_;
  while (!in_flight_.empty() &&
         in_flight_.begin()->first + in_flight_.begin()->second.length <= una_offset_)
    Acked(in_flight_.begin());
  for (const SackBlock& block : sacked.Ranges()) {
    if (!SeqLess(una_, block.end)) continue;
    const uint64_t start = SeqLess(una_, block.start) ? Offset(block.start) : una_offset_;
    const uint64_t end = Offset(block.end);
    for (auto it = in_flight_.lower_bound(start);
         it != in_flight_.end() && it->first + it->second.length <= end;)
      Acked(it++);
  }
  if (SeqLess(una_, lost_below)) {
    const uint64_t limit = Offset(lost_below);
    while (!in_flight_.empty() &&
           in_flight_.begin()->first + in_flight_.begin()->second.length <= limit)
      Lost(in_flight_.begin());
  }
  Report(now);
}

void PacketCongestion::OnRetransmitTimeout() {
  prior_in_flight_ = bytes_in_flight_;
  while (!in_flight_.empty())
    Lost(in_flight_.begin());
  Report(last_event_);
  sender_.OnRetransmissionTimeout(true);
}

void PacketCongestion::Acked(std::map<uint64_t, Packet>::iterator it) {
  const Packet& p = it->second;
  acked_.push_back({p.number, p.length, {}});
  bytes_in_flight_ -= p.length;
  if (!p.retransmission && p.number > rtt_sample_number_) {
    rtt_sample_number_ = p.number;
    rtt_sample_sent_ = p.sent;
  }
  in_flight_.erase(it);
}

void PacketCongestion::Lost(std::map<uint64_t, Packet>::iterator it) {
  lost_.push_back({it->second.number, it->second.length});
  bytes_in_flight_ -= it->second.length;
  in_flight_.erase(it);
}

void PacketCongestion::Report(Clock::time_point now) {
  if (acked_.empty() && lost_.empty()) return;
  if (rtt_sample_sent_) {
    rtt_.Update(now - *rtt_sample_sent_, {}, {}, false);
    rtt_sample_sent_.reset();
  }
  // The controllers take each list in the order the packets were sent.
  std::sort(acked_.begin(), acked_.end(),
            [](const auto& a, const auto& b) { return a.packet_number < b.packet_number; });
  std::sort(lost_.begin(), lost_.end(),
            [](const auto& a, const auto& b) { return a.packet_number < b.packet_number; });
  sender_.OnCongestionEventEx(prior_in_flight_, now, acked_, lost_);
  acked_.clear();
  lost_.clear();
}

std::optional<PacketCongestion::Clock::time_point> PacketCongestion::NextSendTime(
    Clock::time_point now) const {
  if (sender_.HasPacingBudget(now)) return std::nullopt;
  const Clock::time_point at = sender_.TimeUntilSend(bytes_in_flight_);
  if (at == Clock::time_point{}) return std::nullopt;  // the epoch: now
  return at;
}

size_t PacketCongestion::SendQuantum(Clock::time_point now) const {
  const int64_t budget = budget_(now);
  return std::max<size_t>(mss_, budget > 0 ? static_cast<size_t>(budget) / mss_ * mss_ : 0);
}

}  // namespace tarsel::netstack
