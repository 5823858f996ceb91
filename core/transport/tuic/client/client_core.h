#pragma once
// One TUIC client, of either version: at most one QUIC connection at a time, dialled on demand
// and authenticated, one bidirectional stream per proxied TCP connection, UDP associations over
// datagrams ("native") or unidirectional streams ("quic"). It counts what is open so the pool
// can choose among clients and retire idle ones. The QUIC connection and everything on it run
// on the client's strand; what it returns belongs to the caller's executor.
//
// The versions differ only in their wire: `Wire` (client_v4.h, client_v5.h) names the option
// record, the association id, the packet codec, how an association reassembles packets, the
// Authenticate bytes and what a Connect waits for before the stream is handed out.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "constant/metadata.h"
#include "transport/quic/streams.h"
#include "transport/tuic/client/client.h"
#include "transport/tuic/client/stream_counts.h"

namespace tarsel::transport::tuic {

extern const Error kErrTooManyOpenStreams;  // "tuic: too many open streams"
extern const Error kErrClientClosed;        // "tuic: client closed"

// Opens a new QUIC connection to the server whose socket runs on the given executor.
using DialFunc = std::function<common::net::conn::Task<Result<std::shared_ptr<quic::QuicConn>>>(
    common::net::conn::Executor)>;

template <class Wire>
class ClientCore final : public Client, public std::enable_shared_from_this<ClientCore<Wire>> {
 public:
  using Option = typename Wire::Option;
  using AssocId = typename Wire::AssocId;
  using Packet = typename Wire::Packet;

  // Datagrams waiting for an association's reader beyond this many are dropped.
  static constexpr size_t kAssociationQueue = 256;
  // A closed stream or association counts this long, so a burst of short streams does not
  // open and close connections.
  static constexpr std::chrono::seconds kReleaseDelay{5};

  ClientCore(std::shared_ptr<const Option> option, bool udp, DialFunc dial,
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
  using std::enable_shared_from_this<ClientCore<Wire>>::shared_from_this;

  common::net::conn::Task<Result<std::shared_ptr<quic::QuicStreams>>> GetQuicConn();
  common::net::conn::Task<void> SendAuthentication(std::shared_ptr<quic::QuicStreams> streams);
  common::net::conn::Task<void> ReceiveDatagrams(std::shared_ptr<quic::QuicStreams> streams);
  common::net::conn::Task<void> ReceiveUniStreams(std::shared_ptr<quic::QuicStreams> streams);
  static common::net::conn::Task<void> ReadUniPacket(std::shared_ptr<ClientCore> self,
                                                     std::shared_ptr<quic::StreamConn> stream);
  static common::net::conn::Task<void> DelayedRelease(std::shared_ptr<ClientCore> self,
                                                      std::shared_ptr<quic::QuicStreams> opened_on);
  static common::net::conn::Task<common::net::conn::Addr> LocalAddrOf(
      std::shared_ptr<Association> a);
  void Deliver(Packet p);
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

  std::shared_ptr<const Option> option_;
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
  std::map<AssocId, std::weak_ptr<Association>> associations_;
};

}  // namespace tarsel::transport::tuic
