#include "netstack/congestion.h"

#include "netstack/cubic.h"

namespace tarsel::netstack {

std::unique_ptr<CongestionController> MakeCongestionController(CongestionControl kind,
                                                               uint32_t mss) {
  if (kind == CongestionControl::kNewReno) return std::make_unique<NewReno>(mss);
  return std::make_unique<Cubic>(mss);
}

}  // namespace tarsel::netstack
