#pragma once
// The UDP socket a Hysteria2 end runs QUIC on, shared with the rendezvous: STUN answers and
// punch datagrams arriving on it are taken out before QUIC reads (QUIC would drop them anyway,
// but a STUN answer is wanted by the owner's address discovery). Writes pass through, so
// punches and STUN requests leave from the very port QUIC uses.
//
// Lies beneath any packet obfuscation: STUN and punches travel in the clear.
#include <map>
#include <memory>
#include <optional>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "transport/hysteria2/realm/stun.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::hysteria2::realm {

namespace nc = common::net::conn;

class RendezvousSocket final : public layer::LayerPacketConn,
                               public std::enable_shared_from_this<RendezvousSocket> {
 public:
  explicit RendezvousSocket(nc::PacketConnPtr inner) : LayerPacketConn(std::move(inner)) {}

  // Our address as `server` sees it, asked with a Binding request sent (and resent every
  // 500 ms) until `deadline`. Its answer comes in through the reads of whoever reads this
  // socket (the QUIC server), so it works only while someone does.
  nc::Task<Result<nc::Addr>> Stun(nc::Addr server, nc::Deadline deadline);
  // How many datagrams were taken out as punches.
  uint64_t PunchesAbsorbed() const { return punches_; }

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::PacketRead> WaitReadFrom() override;
  size_t TryReadMany(std::vector<nc::PacketRead>& out, size_t max) override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override {
    return inner_->WriteTo(p, addr);
  }
  nc::Task<nc::IoResult> WriteManyTo(std::span<const std::vector<uint8_t>> datagrams,
                                     const nc::Addr& addr) override {
    return inner_->WriteManyTo(datagrams, addr);
  }

 private:
  struct Pending {
    nc::Addr server;
    std::optional<nc::Addr> mapped;
    nc::Waiters answered;
  };
  // Whether the datagram is ours (a STUN answer or a punch) and was taken.
  bool Take(std::span<const uint8_t> datagram, const nc::Addr& from);

  std::map<StunTransaction, std::shared_ptr<Pending>> pending_;
  uint64_t punches_ = 0;
};

// Our address as `server` sees it, asked on `pc` that nobody else reads yet (a client's
// socket before QUIC starts on it): sends, resends every 500 ms and reads until `deadline`.
// Other datagrams that arrive meanwhile are dropped.
nc::Task<Result<nc::Addr>> StunQuery(nc::PacketConn& pc, nc::Addr server, nc::Deadline deadline);

}  // namespace tarsel::transport::hysteria2::realm
