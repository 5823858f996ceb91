/*
 * Routes UDP packets of one connection to their associations and hands out the ids this side sends
 * with. Two tasks started by New feed it: one decodes datagrams, the other starts a task per
 * unidirectional stream. Both look up the packet id in one slot map, which StoreRecv fills when a
 * control record arrives; until then datagrams are queued and stream tasks wait. When either of
 * the two loops stops, it calls End, which wakes the waiting tasks and closes the associations.
 */
#include "transport/shadowquic/conn_state.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/errors.h"
#include "transport/shadowquic/association.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::shadowquic {

namespace asio = boost::asio;

const Error ErrTooManyUDPContexts = Error::New("shadowquic: too many udp contexts");

// The tasks start here and not in the constructor because they call shared_from_this, which needs
// a shared_ptr that already owns the object.
std::shared_ptr<ConnState> ConnState::New(std::shared_ptr<quic::QuicStreams> streams) {
  std::shared_ptr<ConnState> s(new ConnState(std::move(streams)));
  asio::co_spawn(
      s->Executor(), [s]() { return s->ReadDatagrams(); }, asio::detached);
  asio::co_spawn(
      s->Executor(), [s]() { return s->AcceptUniStreams(); }, asio::detached);
  return s;
}

void ConnState::End() {
  // Both reader loops and CloseWithError come here, so later calls must do nothing. The flag is
  // set before the wake-ups so that a woken task sees the end.
  if (ended_) return;
  ended_ = true;
  ended_wake_.Wake();
  for (auto& [id, slot] : recv_)
    slot.ready->Wake();
  std::vector<std::weak_ptr<Association>> assocs;
  // Swapped out first, so the loop walks a list that a call back into this object cannot change.
  assocs.swap(associations_);
  for (auto& weak : assocs) {
    if (auto a = weak.lock()) a->CloseHere();
  }
}

nc::Task<void> ConnState::CloseWithError(uint64_t code, std::string reason) {
  End();
  co_await streams_->Close(code, std::move(reason));
}

void ConnState::Register(const std::shared_ptr<Association>& assoc) {
  // End has already gone through its list, so a latecomer would never be closed if it were only
  // added.
  if (ended_) {
    assoc->CloseHere();
    return;
  }
  // Drops associations that are gone, or the list would grow for as long as the connection lives.
  std::erase_if(associations_, [](const auto& w) { return w.expired(); });
  associations_.push_back(assoc);
}

// Tries each of the 65536 ids at most once, starting after the last one tried; the counter wraps
// from 65535 to 0. With 0 and 1 in use and the counter at 0, it returns 2. A released id comes up
// again only when the counter gets round to it.
Result<uint16_t> ConnState::AllocSendID() {
  const uint16_t start = next_id_;
  do {
    const uint16_t id = next_id_++;
    if (active_send_.insert(id).second) return id;
  } while (next_id_ != start);
  return ErrTooManyUDPContexts;
}

void ConnState::ReleaseSendIDs(const std::set<uint16_t>& ids) {
  for (uint16_t id : ids)
    active_send_.erase(id);
}

void ConnState::DeliverTo(const RecvTarget& target, Bytes data) {
  // The association is held weakly, so a packet for one that is gone is dropped.
  if (auto a = target.assoc.lock()) a->Deliver({std::move(data), target.net, target.addr});
}

void ConnState::StoreRecv(uint16_t id, const std::shared_ptr<Association>& assoc,
                          const Addr& addr) {
  Slot& slot = recv_[id];
  const bool had_target = slot.target.has_value();
  slot.target = RecvTarget{assoc, addr, AddrToNetAddr(addr)};
  std::deque<Bytes> pending;
  // The queue is emptied and the count corrected before anything is delivered. With the target
  // copied as well, the loop no longer needs the slot, even if a delivery should lead to its
  // removal.
  pending.swap(slot.pending);
  early_pending_ -= pending.size();
  if (!had_target) slot.ready->Wake();
  const RecvTarget target = *slot.target;
  for (Bytes& p : pending)
    DeliverTo(target, std::move(p));
}

void ConnState::RemoveRecvIDs(const Association* assoc, const std::set<uint16_t>& ids) {
  for (uint16_t id : ids) {
    auto it = recv_.find(id);
    // An id without a target has no owner yet, so its queued packets stay.
    if (it == recv_.end() || !it->second.target) continue;
    auto owner = it->second.target->assoc.lock();
    // A slot whose association is gone belongs to nobody any more.
    if (owner.get() != assoc && owner) continue;
    early_pending_ -= it->second.pending.size();
    it->second.ready->Wake();
    recv_.erase(it);
  }
}

nc::Task<Result<RecvTarget>> ConnState::WaitRecvTarget(uint16_t id) {
  for (;;) {
    if (Ended()) co_return nc::kClosed;
    // Looked up anew on each pass, as the slot may have been erased during the wait. The lookup
    // creates a missing slot, which gives StoreRecv something to wake.
    Slot& slot = recv_[id];
    if (slot.target) co_return *slot.target;
    // This copy keeps the wait object alive if RemoveRecvIDs erases the slot meanwhile.
    std::shared_ptr<nc::Waiters> ready = slot.ready;
    co_await ready->Wait();
  }
}

void ConnState::FeedDatagram(uint16_t id, std::span<const uint8_t> payload) {
  Slot& slot = recv_[id];
  if (slot.target) {
    const RecvTarget target = *slot.target;
    DeliverTo(target, Bytes(payload.begin(), payload.end()));
    return;
  }
  // Packets ahead of their control record are held, but only so many: the rest is lost.
  if (slot.pending.size() >= kEarlyPerId || early_pending_ >= kEarlyPerConnection) return;
  // The bytes are copied because the span points into the reader's current datagram. The 33rd
  // packet for one id is dropped, and 32 ids with full queues use up the connection's 1024.
  slot.pending.emplace_back(payload.begin(), payload.end());
  ++early_pending_;
}

nc::Task<void> ConnState::ReadDatagrams() {
  auto self = shared_from_this();
  for (;;) {
    if (ended_) break;
    Result<std::vector<uint8_t>> d = co_await streams_->ReceiveDatagram();
    if (!d) break;
    auto decoded = DecodeDatagram(*d);
    // A datagram too short for an id is skipped; only a failed receive ends the loop.
    if (!decoded) continue;
    FeedDatagram(decoded->id, decoded->payload);
  }
  End();
}

nc::Task<void> ConnState::AcceptUniStreams() {
  auto self = shared_from_this();
  for (;;) {
    if (ended_) break;
    auto stream = co_await streams_->Accept(false);
    if (!stream) break;
    // Each stream gets its own task, so one that waits for its control record does not hold up the
    // others.
    asio::co_spawn(
        Executor(), [self, s = *stream]() { return self->ReadUniStream(s); }, asio::detached);
  }
  End();
}

nc::Task<void> ConnState::ReadUniStream(std::shared_ptr<quic::StreamConn> stream) {
  auto self = shared_from_this();
  Result<uint16_t> id = co_await ReadUint16(*stream);
  if (id) {
    // No payload is read before the id is bound, so early stream packets take no room in the
    // pending queues.
    Result<RecvTarget> target = co_await WaitRecvTarget(*id);
    while (target && !ended_) {
      Result<uint16_t> length = co_await ReadUint16(*stream);
      if (!length) break;
      Bytes payload(*length);
      if (Error err = co_await socks5::ReadFull(*stream, payload)) break;
      DeliverTo(*target, std::move(payload));
    }
  }
  (void)stream->Close();
}

}  // namespace tarsel::transport::shadowquic
