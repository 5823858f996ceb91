#include "transport/quic/congestion_choice.h"

#include "transport/quic/bbr_v1_sender.h"
#include "transport/quic/congestion.h"
#include "transport/quic/connection.h"
#include "transport/quic/cubic_sender.h"

namespace tarsel::transport::quic {

namespace {
constexpr uint64_t kV1WindowPacket = 1280;
constexpr uint64_t kV1RecoveryWindow = 12'800'000;
}  // namespace

std::unique_ptr<CongestionController> NewCongestionController(std::string_view name, int64_t cwnd,
                                                              const std::string& profile,
                                                              uint64_t packet_size) {
  // A negative configured window would wrap to an absurd byte count: it gets the default too.
  if (cwnd <= 0) cwnd = static_cast<int64_t>(kDefaultWindowPackets);
  const auto packets = static_cast<uint64_t>(cwnd);
  if (name == "bbr" || name == "bbr_oskel_v2") {
    return std::make_unique<BbrSender>(packet_size, packets * packet_size,
                                       kMaxWindowPackets * packet_size, profile);
  }
  if (name == "bbr_oskel_v1") {
    return std::make_unique<BbrV1Sender>(packet_size, packets * kV1WindowPacket, kV1RecoveryWindow);
  }
  if (name == "cubic" || name == "new_reno") {
    return std::make_unique<CubicSender>(name == "new_reno", packet_size,
                                         kDefaultWindowPackets * packet_size,
                                         kMaxWindowPackets * packet_size);
  }
  return nullptr;
}

void SetCongestionController(Connection& connection, std::string_view name, int64_t cwnd,
                             const std::string& profile) {
  auto controller = NewCongestionController(name, cwnd, profile, connection.InitialPacketSize());
  if (controller) connection.SetCongestionController(std::move(controller));
}

}  // namespace tarsel::transport::quic
