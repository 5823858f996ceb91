#include "transport/mkcp/config.h"

#include <algorithm>

#include "log/log.h"
#include "transport/mkcp/authenticator.h"

namespace tarsel::transport::mkcp {

namespace {

uint32_t InFlightSize(uint32_t capacity, const Config& c) {
  const uint32_t ticks_per_second = 1000 / c.Tti();
  return std::max<uint32_t>(8, capacity * 1048576u / c.Mtu() / ticks_per_second);
}

}  // namespace

uint32_t Config::Tti() const {
  if (TTI == 0) return 50;
  return std::min<uint32_t>(TTI, 1000);
}

uint32_t Config::SendingInFlightSize() const {
  return InFlightSize(UplinkCapacityOrDefault(), *this);
}

uint32_t Config::ReceivingInFlightSize() const {
  return InFlightSize(DownlinkCapacityOrDefault(), *this);
}

uint32_t Config::SegmentSize(uint32_t writer_overhead) const {
  const int64_t mss = int64_t{Mtu()} - writer_overhead - 18;
  return static_cast<uint32_t>(std::max<int64_t>(mss, 576));
}

Result<std::shared_ptr<Authenticator>> Config::Security() const {
  if (Seed.empty()) return std::shared_ptr<Authenticator>(std::make_shared<SimpleAuthenticator>());
  auto gcm = SeedAuthenticator::New(Seed);
  if (!gcm) return gcm.error();
  return std::shared_ptr<Authenticator>(std::move(gcm).value());
}

void Config::WarnIfTtiClamped() const {
  if (TTI > 1000) log::Warnln("mkcp: tti %d ms is above 1000, using 1000 ms", TTI);
}

}  // namespace tarsel::transport::mkcp
