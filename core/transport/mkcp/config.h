#pragma once
// The mKCP settings shared by the client and the server side, and the sizes a connection
// derives from them. A zero numeric field means its default; defaults are applied where a value
// is read, never stored, so a record copied from the configuration stays as written.
#include <cstdint>
#include <memory>
#include <string>

#include "common/errors/result.h"

namespace tarsel::transport::mkcp {

class Authenticator;

// The kernel buffers of an mKCP socket: a flush may send 20 windows of datagrams at once, which
// the default receive buffer of the peer's socket would mostly drop.
inline constexpr int kSocketBuffer = 4 << 20;

struct Config {
  uint32_t MTU = 0;
  uint32_t TTI = 0;
  uint32_t UplinkCapacity = 0;
  uint32_t DownlinkCapacity = 0;
  bool Congestion = false;
  uint32_t WriteBuffer = 0;
  uint32_t ReadBuffer = 0;  // carried for the configuration; nothing reads it
  std::string Seed{};
  std::string Header{};

  uint32_t Mtu() const { return MTU == 0 ? 1350 : MTU; }
  // The flush interval in milliseconds, 1 to 1000: above 1000 the ticks per second would be 0,
  // which several sizes divide by, so larger values are lowered to 1000 (see WarnIfTtiClamped).
  uint32_t Tti() const;
  uint32_t UplinkCapacityOrDefault() const { return UplinkCapacity == 0 ? 5 : UplinkCapacity; }
  uint32_t DownlinkCapacityOrDefault() const {
    return DownlinkCapacity == 0 ? 20 : DownlinkCapacity;
  }
  uint32_t WriteBufferOrDefault() const { return WriteBuffer == 0 ? 2097152 : WriteBuffer; }

  uint32_t SendingInFlightSize() const;
  uint32_t ReceivingInFlightSize() const;
  uint32_t SendingBufferSize() const { return WriteBufferOrDefault() / Mtu(); }
  // Largest payload of one data segment for a packet writer with this overhead.
  uint32_t SegmentSize(uint32_t writer_overhead) const;

  // The packet authenticator: AES-128-GCM keyed from Seed, or the keyless checksum without one.
  Result<std::shared_ptr<Authenticator>> Security() const;
  // Logs a warning when TTI is above 1000 and Tti() lowers it.
  void WarnIfTtiClamped() const;
};

}  // namespace tarsel::transport::mkcp
