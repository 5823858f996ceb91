#pragma once
// One TUIC version 4 client: the version 5 client's way of working (see client_v5.h) with a
// shared token for authentication, a Response read for every Connect (at once, or at the
// first read with fast open), 32-bit association ids and no fragments.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "constant/metadata.h"
#include "transport/quic/streams.h"
#include "transport/tuic/client/client.h"
#include "transport/tuic/client/client_v5.h"
#include "transport/tuic/client/stream_counts.h"
#include "transport/tuic/v4/udp_relay.h"

namespace tarsel::transport::tuic {

struct ClientOptionV4 {
  std::array<uint8_t, 32> Token{};
  v5::UdpRelayMode UdpRelayMode = v5::UdpRelayMode::kNative;
  // Zero: no limit on waiting for a Connect's Response.
  std::chrono::milliseconds RequestTimeout{8000};
  size_t MaxUdpRelayPacketSize = 1252;
  bool FastOpen = false;
  int64_t MaxOpenStreams = 90;
};

class ClientV4 final : public Client, public std::enable_shared_from_this<ClientV4> {
 public:
  // Datagrams waiting for an association's reader beyond this many are dropped.
  static constexpr size_t kAssociationQueue = 256;
  // A closed stream or association counts this long, so a burst of short streams does not
  // open and close connections.
  static constexpr std::chrono::seconds kReleaseDelay{5};

  ClientV4(std::shared_ptr<const ClientOptionV4> option, bool udp, DialFunc dial,
           common::net::conn::Executor strand);

  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialContext(
      const constant::Metadata& metadata) override;
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket() override;
  void Close() override;
  int64_t OpenStreams() const override { return open_streams_.load(); }
  TimePoint LastVisited() const override { return last_visited_.load(); }
  void SetLastVisited(TimePoint t) override { last_visited_.store(t); }

  class Association;

 private:
  common::net::conn::Task<Result<std::shared_ptr<quic::QuicStreams>>> GetQuicConn();
  common::net::conn::Task<void> SendAuthentication(std::shared_ptr<quic::QuicStreams> streams);
  common::net::conn::Task<void> ReceiveDatagrams(std::shared_ptr<quic::QuicStreams> streams);
  common::net::conn::Task<void> ReceiveUniStreams(std::shared_ptr<quic::QuicStreams> streams);
  static common::net::conn::Task<void> ReadUniPacket(std::shared_ptr<ClientV4> self,
                                                     std::shared_ptr<quic::StreamConn> stream);
  static common::net::conn::Task<void> DelayedRelease(std::shared_ptr<ClientV4> self,
                                                      std::shared_ptr<quic::QuicStreams> opened_on);
  static common::net::conn::Task<common::net::conn::Addr> LocalAddrOf(
      std::shared_ptr<Association> a);
  void Deliver(v4::Packet p);
  // Counts one stream or association on the connection `on`; false at the bound.
  bool Count(const std::shared_ptr<quic::QuicStreams>& on);
  // Gives back one count of the connection it was taken on; a closed client closes a
  // connection once nothing is counted on it.
  void Uncount(const std::shared_ptr<quic::QuicStreams>& on);
  // Releases one count after kReleaseDelay.
  void ReleaseLater(std::shared_ptr<quic::QuicStreams> opened_on);
  void ForceClose(std::shared_ptr<quic::QuicStreams> streams, const Error& why);
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialHere(constant::Metadata m);
  common::net::conn::Task<Result<std::shared_ptr<Association>>> ListenHere();

  std::shared_ptr<const ClientOptionV4> option_;
  bool udp_;
  DialFunc dial_;
  common::net::conn::Executor strand_;
  std::shared_ptr<quic::QuicStreams> streams_;
  common::net::conn::AsyncMutex dialing_;
  // What is open on the current connection, for the pool.
  std::atomic<int64_t> open_streams_{0};
  StreamCounts counts_;
  std::atomic<bool> closed_{false};
  std::atomic<TimePoint> last_visited_{};
  std::map<uint32_t, std::weak_ptr<Association>> associations_;
};

}  // namespace tarsel::transport::tuic
