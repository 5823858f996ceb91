#pragma once
// What both ends keep per ShadowQUIC connection: the 16-bit packet ids this side sends with
// (allocated per connection, so the peer resolves an id without knowing the association), and
// the peer's ids bound by their control records to an association and an address. Packets that
// arrive before their id's control record wait for it, bounded per id and per connection. A
// datagram reader and a unidirectional-stream acceptor run until the connection ends; then every
// association on it closes.
//
// Everything here runs on the QUIC connection's executor.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "common/net/conn/waiters.h"
#include "transport/quic/stream_conn.h"
#include "transport/quic/streams.h"
#include "transport/shadowquic/codec.h"

namespace tarsel::transport::shadowquic {

class Association;

extern const Error ErrTooManyUDPContexts;  // "shadowquic: too many udp contexts"

struct RecvTarget {
  std::weak_ptr<Association> assoc;
  Addr addr;
  nc::Addr net;
};

struct ReceivedPacket {
  Bytes data;
  nc::Addr addr;
  Addr socks_addr;
};

class ConnState : public std::enable_shared_from_this<ConnState> {
 public:
  // Early payloads held for one id until its control record comes, and for all ids together.
  static constexpr size_t kEarlyPerId = 32;
  static constexpr size_t kEarlyPerConnection = 1024;

  // Starts the datagram reader and the unidirectional-stream acceptor.
  static std::shared_ptr<ConnState> New(std::shared_ptr<quic::QuicStreams> streams);

  quic::QuicStreams& Streams() { return *streams_; }
  const std::shared_ptr<quic::QuicStreams>& StreamsPtr() const { return streams_; }
  nc::Executor Executor() { return streams_->Conn().get_executor(); }

  // Whether the connection ended (or End was called).
  bool Ended() const { return ended_ || static_cast<bool>(streams_->Err()); }
  // Ends the state: waiting tasks give up and every association closes.
  void End();
  // Ends the state and closes the connection with the application code and reason.
  nc::Task<void> CloseWithError(uint64_t code, std::string reason);

  Result<uint16_t> AllocSendID();
  void ReleaseSendIDs(const std::set<uint16_t>& ids);

  // Binds the peer's id to the association and address; packets that waited are delivered.
  void StoreRecv(uint16_t id, const std::shared_ptr<Association>& assoc, const Addr& addr);
  // Forgets the ids bound to `assoc` (slots of other associations stay).
  void RemoveRecvIDs(const Association* assoc, const std::set<uint16_t>& ids);
  // The id's target once its control record came; the closed-connection error when the state
  // ends first.
  nc::Task<Result<RecvTarget>> WaitRecvTarget(uint16_t id);
  void FeedDatagram(uint16_t id, std::span<const uint8_t> payload);

  // Associations are closed by End.
  void Register(const std::shared_ptr<Association>& assoc);
  // Packets held for ids without a control record yet.
  size_t EarlyPending() const { return early_pending_; }

 private:
  explicit ConnState(std::shared_ptr<quic::QuicStreams> streams) : streams_(std::move(streams)) {}
  struct Slot {
    std::optional<RecvTarget> target;
    std::deque<Bytes> pending;
    std::shared_ptr<nc::Waiters> ready = std::make_shared<nc::Waiters>();
  };
  static void DeliverTo(const RecvTarget& target, Bytes data);
  nc::Task<void> ReadDatagrams();
  nc::Task<void> AcceptUniStreams();
  nc::Task<void> ReadUniStream(std::shared_ptr<quic::StreamConn> stream);

  std::shared_ptr<quic::QuicStreams> streams_;
  bool ended_ = false;
  nc::Waiters ended_wake_;
  uint16_t next_id_ = 0;
  std::set<uint16_t> active_send_;
  std::map<uint16_t, Slot> recv_;
  size_t early_pending_ = 0;
  std::vector<std::weak_ptr<Association>> associations_;
};

}  // namespace tarsel::transport::shadowquic
