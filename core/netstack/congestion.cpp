#include "netstack/congestion.h"

#include "congestion/bbr3_sender.h"
#include "congestion/bbr_sender.h"
#include "netstack/cubic.h"
#include "netstack/packet_congestion.h"

namespace tarsel::netstack {

namespace {
// The window the BBR controllers start from (RFC 6928's ten segments) and the most they may
// grow to: far above what a send buffer holds.
constexpr uint64_t kInitialWindowSegments = 10;
constexpr uint64_t kMaxWindowSegments = 100000;
}  // namespace

std::unique_ptr<CongestionController> MakeCongestionController(CongestionControl kind,
                                                               uint32_t mss) {
  using congestion::Bbr3Sender;
  using congestion::BbrSender;
  switch (kind) {
    case CongestionControl::kNewReno:
      return std::make_unique<NewReno>(mss);
    case CongestionControl::kBbr: {
      auto sender = std::make_unique<BbrSender>(mss, kInitialWindowSegments * mss,
                                                kMaxWindowSegments * mss, "standard");
      sender->SetMaxDatagramSize(mss);  // its pacer counts in full segments
      BbrSender* bbr = sender.get();
      return std::make_unique<PacketCongestion>(
          std::move(sender),
          [bbr](CongestionController::Clock::time_point now) { return bbr->PacingBudget(now); },
          mss);
    }
    case CongestionControl::kBbr3: {
      auto sender = std::make_unique<Bbr3Sender>(mss, kInitialWindowSegments * mss);
      Bbr3Sender* bbr = sender.get();
      return std::make_unique<PacketCongestion>(
          std::move(sender),
          [bbr](CongestionController::Clock::time_point now) { return bbr->PacingBudget(now); },
          mss);
    }
    case CongestionControl::kCubic:
      break;
  }
  return std::make_unique<Cubic>(mss);
}

}  // namespace tarsel::netstack
