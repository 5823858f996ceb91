#pragma once
// What the pool sees of one TUIC client (of either version): it proxies streams and UDP
// associations over one QUIC connection at a time and counts what it has open.
#include <chrono>
#include <memory>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "constant/metadata.h"

namespace tarsel::transport::tuic {

class Client {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Client() = default;

  virtual common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialContext(
      const constant::Metadata& metadata) = 0;
  virtual common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket() = 0;
  // Marks the client closed; its connection closes once nothing is counted open.
  virtual void Close() = 0;
  virtual int64_t OpenStreams() const = 0;
  virtual TimePoint LastVisited() const = 0;
  virtual void SetLastVisited(TimePoint t) = 0;
};

}  // namespace tarsel::transport::tuic
