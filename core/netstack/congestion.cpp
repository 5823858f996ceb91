#include "netstack/congestion.h"

#include <algorithm>

#include "congestion/bbr3_sender.h"
#include "congestion/bbr_sender.h"
#include "congestion/cubic.h"
#include "congestion/new_reno.h"
#include "netstack/packet_congestion.h"

namespace tarsel::netstack {

namespace {
// The window the BBR controllers start from (RFC 6928's ten segments) and the most they may
// grow to: far above what a send buffer holds.
constexpr uint64_t kInitialWindowSegments = 10;
constexpr uint64_t kMaxWindowSegments = 100000;
}  // namespace

uint32_t InitialWindow(uint32_t mss) {
  return std::min(10 * mss, std::max(2 * mss, 14600u));
}

TcpCongestion::TcpCongestion(CongestionControl kind, uint32_t mss) {
  using congestion::Bbr3Sender;
  using congestion::BbrSender;
  switch (kind) {
    case CongestionControl::kNewReno:
      // No ceiling but what the 32-bit window holds.
      controller_ =
          std::make_unique<congestion::NewReno>(mss, InitialWindow(mss), UINT32_MAX / mss);
      return;
    case CongestionControl::kBbr: {
      auto sender = std::make_unique<BbrSender>(mss, kInitialWindowSegments * mss,
                                                kMaxWindowSegments * mss, "standard");
      sender->SetMaxDatagramSize(mss);  // its pacer counts in full segments
      BbrSender* bbr = sender.get();
      packets_ = std::make_unique<PacketCongestion>(
          *sender, [bbr](Clock::time_point now) { return bbr->PacingBudget(now); }, mss);
      controller_ = std::move(sender);
      return;
    }
    case CongestionControl::kBbr3: {
      auto sender = std::make_unique<Bbr3Sender>(mss, kInitialWindowSegments * mss);
      Bbr3Sender* bbr = sender.get();
      packets_ = std::make_unique<PacketCongestion>(
          *sender, [bbr](Clock::time_point now) { return bbr->PacingBudget(now); }, mss);
      controller_ = std::move(sender);
      return;
    }
    case CongestionControl::kCubic:
      break;
  }
  controller_ = std::make_unique<congestion::Cubic>(mss, InitialWindow(mss));
}

TcpCongestion::~TcpCongestion() = default;

void TcpCongestion::OnRetransmitTimeout(uint32_t in_flight) {
  if (packets_) packets_->OnRetransmitTimeout();
  controller_->OnStreamTimeout(in_flight);
}

uint32_t TcpCongestion::Window() const {
  return static_cast<uint32_t>(std::min<uint64_t>(controller_->GetCongestionWindow(), UINT32_MAX));
}

void TcpCongestion::OnSegmentSent(uint32_t seq, uint32_t length, Clock::time_point now) {
  if (packets_) packets_->OnSegmentSent(seq, length, now);
}

void TcpCongestion::OnAcknowledgement(uint32_t una, const SackScoreboard& sacked,
                                      uint32_t lost_below, Clock::time_point now) {
  if (packets_) packets_->OnAcknowledgement(una, sacked, lost_below, now);
}

std::optional<TcpCongestion::Clock::time_point> TcpCongestion::NextSendTime(
    Clock::time_point now) const {
  if (!packets_) return std::nullopt;
  return packets_->NextSendTime(now);
}

size_t TcpCongestion::SendQuantum(Clock::time_point now) const {
  return packets_ ? packets_->SendQuantum(now) : SIZE_MAX;
}

}  // namespace tarsel::netstack
