/*
 * Carries the client side of an OpenVPN control channel as numbered, acknowledged messages, with
 * ControlConn on top as a byte stream. Send keeps each message in pending_ until an ack from the
 * peer erases it, and RetransmitPending writes whatever is left again. Writes pass send_gate_ one
 * at a time, each under its own cancellable scope that Close and the write deadline can end. The
 * read loop filters packets by session, key and replay window, then hands messages out in id order
 * and queues their acks. For a key change, waitForSoftReset watches for the peer's soft reset and
 * parks TLS data that arrives first; ReadAll must collect that data before AdoptKeyID, which
 * clears it.
 */
#include "transport/openvpn/control_channel.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>

#include "common/net/conn/errors.h"
#include "common/strfmt/sprintf.h"

namespace tarsel::transport::openvpn {

namespace asio = boost::asio;
using context::cancel::Context;

namespace {

int64_t NanosSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Serial-number comparison that survives wraparound, as long as the two ids are less than 2^31
// apart. With a = 0xFFFFFFFF and b = 1, a - b is 0xFFFFFFFE, which is -2 as a signed value, so a
// counts as earlier.
bool Before(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}

// Releases a coroutine lock on every way out of the scope that took it.
struct Unlock {
  conn::AsyncMutex& mutex;
  ~Unlock() { mutex.Unlock(); }
};

}  // namespace

// Returned by waitForSoftReset once it has put a TLS payload into parked_tls_; ReadAll is where
// that payload comes out again.
const Error& ErrParkedTLSControlPayload() {
  static const Error e = Error::New("parked tls control payload");
  return e;
}

// Slot i stands for packet id highID - i and holds 0 for not seen, 1 for expired, or the arrival
// time in nanoseconds. Once a received packet is older than the expiry, its slot and those of
// lower ids up to the first expired one turn to 1, so even ids that never arrived are refused from
// then on.
void replayState::reap(int64_t now_ns) {
  const int64_t limit = now_ns - std::chrono::nanoseconds(kReplayExpiry).count();
  size_t stop = kReplaySlots;
  for (size_t i = 0; i < kReplaySlots; ++i)
    if (slots[i] == 1) {
      stop = i;
      break;
    }
  // Slots from stop onward need no scan, since an earlier reap has already expired them.
  for (size_t i = 0; i < stop; ++i) {
    if (slots[i] > 1 && slots[i] < limit) {
      for (size_t j = i; j < stop; ++j)
        slots[j] = 1;
      return;
    }
  }
}

Result<std::unique_ptr<ControlChannel>> ControlChannel::New(
    std::shared_ptr<ControlIO> io, std::shared_ptr<const ControlCryptor> crypt) {
  auto local = NewSessionID();
  if (!local) return local.error();
  return std::unique_ptr<ControlChannel>(
      new ControlChannel(std::move(io), std::move(crypt), *local));
}

// crypt_v2_ stays null when there is no cryptor or it is of another kind, and that null later
// selects the plain V2 hard reset.
ControlChannel::ControlChannel(std::shared_ptr<ControlIO> io,
                               std::shared_ptr<const ControlCryptor> crypt, SessionID local)
    : clock([] { return std::chrono::system_clock::now(); }),
      replayClock([] { return std::chrono::system_clock::now(); }),
      io_(std::move(io)),
      crypt_(std::move(crypt)),
      crypt_v2_(dynamic_cast<const TLSCryptV2*>(crypt_.get())),
      local_(local) {}

// Destroying alive_ expires the weak pointer held by the timer handler, so a handler that runs
// after this point returns before it touches the channel.
ControlChannel::~ControlChannel() {
  *alive_ = false;
  if (write_timer_) write_timer_->cancel();
}

conn::Task<Error> ControlChannel::SendReset(ContextPtr ctx) {
  const Opcode op =
      crypt_v2_ ? Opcode::kControlHardResetClientV3 : Opcode::kControlHardResetClientV2;
  auto r = co_await Send(std::move(ctx), op, {});
  co_return r.error();
}

conn::Task<Error> ControlChannel::SendSoftReset(ContextPtr ctx) {
  auto r = co_await Send(std::move(ctx), Opcode::kControlSoftResetV1, {});
  co_return r.error();
}

// Moves up to max waiting acks to the front of the recently sent list and returns the head of that
// list, so spare room repeats older acks in case their packet was lost. With 5 and 6 waiting, 4
// sent before and max 4, the result is 5, 6, 4.
std::vector<uint32_t> ControlChannel::takeAcksLocked(size_t max) {
  const size_t k = std::min(max, ack_pending_.size());
  // Walks backwards because push_front reverses the order; the oldest waiting id ends up first.
  for (size_t i = k; i-- > 0;) {
    const uint32_t id = ack_pending_[i];
    auto it = std::find(lru_acks_.begin(), lru_acks_.end(), id);
    if (it != lru_acks_.end()) lru_acks_.erase(it);
    lru_acks_.push_front(id);
    if (lru_acks_.size() > kLRUAcks) lru_acks_.pop_back();
  }
  ack_pending_.erase(ack_pending_.begin(), ack_pending_.begin() + static_cast<ptrdiff_t>(k));
  const size_t n = std::min(max, lru_acks_.size());
  return {lru_acks_.begin(), lru_acks_.begin() + static_cast<ptrdiff_t>(n)};
}

// Returns the message id given to the payload. Opcodes without a message id are refused before any
// counter moves.
conn::Task<Result<uint32_t>> ControlChannel::Send(ContextPtr ctx, Opcode op,
                                                  std::span<const uint8_t> payload) {
  if (!HasMessageID(op)) co_return Errorf("opcode %s cannot carry a reliable message", String(op));
  const uint32_t id = send_message_++;
  ControlPacket p;
  p.opcode = op;
  p.key_id = key_id_;
  p.local_session = local_;
  p.ack_ids = takeAcksLocked(kMaxPiggyAcks);
  p.ack_remote_session = remote_;
  p.message_id = id;
  p.payload.assign(payload.begin(), payload.end());
  // Recorded before the write, so a message whose write fails or is dropped is still there for
  // RetransmitPending.
  pending_[id] = p;
  Error err = co_await writeControlPacket(std::move(ctx), p, false);
  if (err) co_return err;
  co_return id;
}

conn::Task<Error> ControlChannel::SendAck(ContextPtr ctx) {
  if (ack_pending_.empty()) co_return Error{};
  co_await send_gate_.Lock();
  Unlock unlock{send_gate_};
  if (ctx->Err()) co_return ctx->Err();
  // Checked again because another packet may have carried the acks away while this coroutine
  // waited for the gate.
  if (ack_pending_.empty()) co_return Error{};
  ControlPacket p;
  p.opcode = Opcode::kAckV1;
  p.key_id = key_id_;
  p.local_session = local_;
  p.ack_ids = takeAcksLocked(dedicatedAckMax());
  p.ack_remote_session = remote_;
  Error err = co_await writeHoldingGate(std::move(ctx), p, false);
  co_return err;
}

// Message ids stay the same across resends, while writeHoldingGate gives each copy a new packet
// id, so the peer's replay check does not mistake it for a repeat.
conn::Task<Error> ControlChannel::RetransmitPending(ContextPtr ctx) {
  if (pending_.empty()) co_return Error{};
  const std::vector<uint32_t> acks = takeAcksLocked(kMaxPiggyAcks);
  // Works on copies because each write suspends, and an ack read meanwhile may erase entries from
  // pending_.
  std::vector<ControlPacket> copies;
  for (const auto& [id, packet] : pending_) {
    ControlPacket c = packet;
    c.ack_ids = acks;
    // A hard reset is first built while remote_ is still zero, so the session is filled in afresh
    // along with the acks.
    c.ack_remote_session = remote_;
    copies.push_back(std::move(c));
  }
  // In message-id order, so that a server sees the oldest first.
  for (const ControlPacket& c : copies) {
    Error err = co_await writeControlPacket(ctx, c, true);
    if (err) co_return err;
  }
  co_return Error{};
}

conn::Task<Error> ControlChannel::writeControlPacket(ContextPtr ctx, const ControlPacket& packet,
                                                     bool allow_active_stop) {
  co_await send_gate_.Lock();
  Unlock unlock{send_gate_};
  if (ctx->Err()) co_return ctx->Err();
  Error err = co_await writeHoldingGate(std::move(ctx), packet, allow_active_stop);
  co_return err;
}

// The caller must hold send_gate_: packet ids are handed out here and have to reach the wire in
// that order.
conn::Task<Error> ControlChannel::writeHoldingGate(ContextPtr ctx, const ControlPacket& packet,
                                                   bool allow_active_stop) {
  if (crypt_) {
    // A packet id must not repeat under the same time stamp, so the counter stops at its maximum
    // instead of wrapping to 0.
    if (send_packet_id_ == 0xFFFFFFFF)
      co_return Error::New("openvpn control packet id exhausted; new session required");
    // Taken once, at the first protected write, and kept afterwards. The peer sees one time value
    // with rising packet ids.
    if (send_packet_time_ == 0)
      send_packet_time_ = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count());
  }
  // Incremented before use, so the first packet carries id 1; id 0 is refused by checkReplayLocked
  // on the receiving side.
  const uint32_t packet_id = ++send_packet_id_;
  auto [scope, cancel] = Context::WithCancel(ctx);
  const uint64_t generation = ++write_generation_;
  write_scope_ = scope;
  // Arms the timer for a deadline set before this write began; one that has already passed ends
  // the scope at once, and the check after encoding returns that error.
  scheduleWriteDeadlineLocked();
  struct Finish {
    ControlChannel* ch;
    ContextPtr scope;
    uint64_t generation;
    ~Finish() {
      scope->End(context::cancel::kCanceled);
      // The shared timer and scope are cleared only if they still belong to this write.
      if (ch->write_generation_ == generation) {
        if (ch->write_timer_) ch->write_timer_->cancel();
        ch->write_timer_.reset();
        ch->write_scope_.reset();
      }
    }
  } finish{this, scope, generation};
  auto wire = packet.Encode(crypt_.get(), packet_id, send_packet_time_);
  if (!wire) co_return wire.error();
  if (scope->Err()) co_return scope->Err();
  // The wrapped client key follows the encoded packet and is not part of what Encode protects. A
  // resent reset still has message id 0, so it gets the key again.
  if (crypt_v2_ && packet.opcode == Opcode::kControlHardResetClientV3 && packet.message_id == 0) {
    const std::vector<uint8_t> wkc = crypt_v2_->WrappedClientKey();
    wire->insert(wire->end(), wkc.begin(), wkc.end());
  }
  Error err;
  if (allow_active_stop) {
    err = co_await io_->WritePacketAllowActiveStop(scope, *wire);
  } else {
    err = co_await io_->WritePacket(scope, *wire);
  }
  // If the scope has ended, its reason (cancelled or deadline exceeded) is reported in place of
  // the I/O error it caused.
  if (err && scope->Err()) co_return scope->Err();
  // A dropped packet counts as sent, like one lost on the network; reliable messages are covered
  // by retransmission.
  if (err && Is(err, ErrPacketDropped())) co_return Error{};
  co_return err;
}

// Called when a write starts and when the deadline changes. With no write under way or no deadline
// set, it only cancels the old timer.
void ControlChannel::scheduleWriteDeadlineLocked() {
  ++write_deadline_generation_;
  if (write_timer_) write_timer_->cancel();
  write_timer_.reset();
  if (!write_scope_ || write_deadline_ == conn::Deadline{}) return;
  if (conn::Clock::now() >= write_deadline_) {
    write_scope_->End(context::cancel::kDeadlineExceeded);
    return;
  }
  write_timer_ = std::make_unique<asio::steady_timer>(io_->get_executor(), write_deadline_);
  // Cancelling a timer cannot recall a handler that is already queued with success, so the handler
  // compares both generations before it ends a scope.
  const uint64_t write_gen = write_generation_, deadline_gen = write_deadline_generation_;
  std::weak_ptr<bool> alive = alive_;
  write_timer_->async_wait([this, alive, write_gen, deadline_gen](boost::system::error_code ec) {
    if (ec || alive.expired()) return;
    // A timer of an earlier write or an earlier deadline does nothing.
    if (write_generation_ == write_gen && write_deadline_generation_ == deadline_gen &&
        write_scope_)
      write_scope_->End(context::cancel::kDeadlineExceeded);
  });
}

void ControlChannel::interruptWrite() {
  if (write_scope_) write_scope_->End(context::cancel::kCanceled);
}

Error ControlChannel::SetReadDeadline(conn::Deadline t) {
  read_deadline_ = t;
  // Raised before the wake-up, so that a reader returning with an error sees that the deadline
  // moved and does not report it.
  ++read_wake_generation_;
  io_->WakeControlReaders();
  return {};
}

Error ControlChannel::SetWriteDeadline(conn::Deadline t) {
  write_deadline_ = t;
  scheduleWriteDeadlineLocked();
  return {};
}

Error ControlChannel::SetDeadline(conn::Deadline t) {
  SetReadDeadline(t);
  return SetWriteDeadline(t);
}

// Deadline and generation are sampled together before each wait. An error is returned if the
// generation is unchanged or the context has ended; otherwise the read starts over. Empty packets
// are skipped.
conn::Task<Result<std::vector<uint8_t>>> ControlChannel::readRawControlPacket(ContextPtr ctx) {
  for (;;) {
    const conn::Deadline deadline = read_deadline_;
    const uint64_t wake = read_wake_generation_;
    auto r = co_await io_->ReadPacket(ctx, deadline);
    if (r && !r->empty()) co_return r;
    if (!r && (wake == read_wake_generation_ || ctx->Err())) co_return r.error();
    // Woken, or failed under a deadline that has changed since: read on under the new one.
  }
}

// Accepts each pair of time and packet id once, and records it on acceptance, so it must run once
// per packet; read tracks that with replay_checked.
Error ControlChannel::checkReplayLocked(uint32_t packet_id, uint32_t time) {
  if (packet_id == 0) return Error::New("openvpn control replay: packet id 0");
  const int64_t now = NanosSinceEpoch(replayClock());
  replayState& w = rec_replay_;
  // A later time stamp starts a new window, in which low packet ids are valid again.
  if (!w.seen || time > w.time) {
    w = replayState{};
    w.time = time;
    w.highID = packet_id;
    w.seen = true;
    w.slots[0] = now;
    return {};
  }
  if (time < w.time)
    return Errorf("openvpn control replay: timestamp backtrack %d < %d", time, w.time);
  w.reap(now);
  // The window slides up by d. If highID is 10 and packet 13 arrives, the entry for 10 moves to
  // slot 3, slots 1 and 2 become 0 so that 12 and 11 may still arrive, and slot 0 records 13.
  if (packet_id > w.highID) {
    const uint32_t d = packet_id - w.highID;
    if (d >= kReplaySlots) {
      std::fill(std::begin(w.slots), std::end(w.slots), 0);
    } else {
      for (size_t i = kReplaySlots; i-- > d;)
        w.slots[i] = w.slots[i - d];
      for (size_t i = 0; i < d; ++i)
        w.slots[i] = 0;
    }
    w.highID = packet_id;
    w.slots[0] = now;
    return {};
  }
  const uint32_t d = w.highID - packet_id;
  if (d >= kReplaySlots) return Errorf("openvpn control replay: stale packet id %d", packet_id);
  // Both a recorded time and the expiry mark 1 are nonzero, so either one refuses the packet.
  if (w.slots[d] != 0)
    return Errorf("openvpn control replay: replayed or expired packet id %d", packet_id);
  w.slots[d] = now;
  return {};
}

void ControlChannel::queueAckLocked(uint32_t id) {
  if (std::find(ack_pending_.begin(), ack_pending_.end(), id) == ack_pending_.end())
    ack_pending_.push_back(id);
  signalAck();
}

void ControlChannel::QueueAck(uint32_t id) {
  queueAckLocked(id);
}

void ControlChannel::signalAck() {
  ack_signalled_ = true;
  ack_wake_.Wake();
}

// The flag keeps a signal raised before anyone waits, and several signals before a wait merge into
// one.
conn::Task<void> ControlChannel::WaitAckSignal() {
  while (!ack_signalled_)
    co_await ack_wake_.Wait();
  ack_signalled_ = false;
}

void ControlChannel::applyAcks(const ControlPacket& p) {
  for (uint32_t id : p.ack_ids)
    pending_.erase(id);
}

// Returns 1 for the soft reset that opens the next key, 2 for a packet of the current key, and 0
// for one to ignore.
int ControlChannel::classifyWatchPacketLocked(const ControlPacket& p) const {
  if (IsZero(remote_) || p.local_session != remote_) return 0;
  if (p.opcode == Opcode::kControlSoftResetV1)
    return p.key_id == NextKeyID(key_id_) && p.message_id == 0 ? 1 : 0;
  return p.key_id == key_id_ ? 2 : 0;
}

// Shared loop behind Read and waitForSoftReset. With watch set, a valid soft reset is returned to
// the caller; without it, the reset is set aside in pending_soft_reset_ and reading goes on.
conn::Task<Result<ControlPacket>> ControlChannel::read(ContextPtr ctx, bool watch) {
  for (;;) {
    if (ctx->Err()) co_return ctx->Err();
    // Messages held for reordering were checked and acked on arrival, so they are delivered here
    // without repeating either step.
    if (auto it = recv_pending_.find(recv_message_); it != recv_pending_.end()) {
      ControlPacket p = std::move(it->second);
      recv_pending_.erase(it);
      if (!watch) {
        ++recv_message_;
        co_return p;
      }
      const int kind = classifyWatchPacketLocked(p);
      if (kind == 0) continue;
      if (kind == 2) ++recv_message_;
      co_return p;
    }
    auto raw = co_await readRawControlPacket(ctx);
    if (!raw) co_return raw.error();
    auto decoded = DecodeControlPacket(crypt_.get(), *raw);
    if (!decoded) continue;
    ControlPacket& p = decoded->packet;
    if (IsZero(p.local_session)) continue;
    // Acks addressed to another session of ours must not erase entries in pending_.
    if (!p.ack_ids.empty() && p.ack_remote_session != local_) continue;
    bool replay_checked = false;
    // Until a peer is known, only a server hard reset with message id 0 under the current key is
    // accepted, and its sender becomes remote_. With a cryptor, the replay check comes first, so a
    // refused packet cannot set the session.
    if (IsZero(remote_)) {
      const bool answer = (p.opcode == Opcode::kControlHardResetServerV2 ||
                           p.opcode == Opcode::kControlHardResetServerV1) &&
                          p.key_id == key_id_ && p.message_id == 0;
      if (!answer) continue;
      if (crypt_) {
        if (checkReplayLocked(decoded->packet_id, decoded->time)) continue;
        replay_checked = true;
      }
      remote_ = p.local_session;
      io_->markInitialPacketReceived();
    }
    if (p.local_session != remote_) continue;
    if (!watch) {
      if (p.opcode == Opcode::kControlSoftResetV1) {
        if (p.key_id != NextKeyID(key_id_) || p.message_id != 0) continue;
        if (crypt_ && !replay_checked && checkReplayLocked(decoded->packet_id, decoded->time))
          continue;
        p.received_at = std::chrono::system_clock::now();
        applyAcks(p);
        if (!pending_soft_reset_) pending_soft_reset_ = std::move(p);
        continue;
      }
      if (p.key_id != key_id_) continue;
      if (crypt_ && !replay_checked && checkReplayLocked(decoded->packet_id, decoded->time))
        continue;
    } else {
      const int kind = classifyWatchPacketLocked(p);
      if (kind == 0) continue;
      if (crypt_ && !replay_checked && checkReplayLocked(decoded->packet_id, decoded->time))
        continue;
      if (kind == 1) {
        p.received_at = std::chrono::system_clock::now();
        co_return p;
      }
    }
    applyAcks(p);
    // A pure ack has no message id and must not reach the ordering logic below.
    if (p.opcode == Opcode::kAckV1) continue;
    const uint32_t id = p.message_id;
    // Already delivered, so the peer probably missed the ack; it is queued again and the message
    // is not delivered twice.
    if (Before(id, recv_message_)) {
      queueAckLocked(id);
      continue;
    }
    if (id == recv_message_) {
      queueAckLocked(id);
      ++recv_message_;
      co_return p;
    }
    if (recv_pending_.count(id)) {
      queueAckLocked(id);
      continue;
    }
    // Unsigned distance ahead of the next expected id. A message beyond the window is neither kept
    // nor acked, which leaves the peer to send it again.
    if (id - recv_message_ < kReorderWindow && recv_pending_.size() < kReorderWindow) {
      recv_pending_[id] = std::move(p);
      queueAckLocked(id);
    }
  }
}

conn::Task<Result<ControlPacket>> ControlChannel::Read(ContextPtr ctx) {
  auto r = co_await read(std::move(ctx), false);
  co_return r;
}

conn::Task<Result<ControlPacket>> ControlChannel::waitForSoftReset(ContextPtr ctx) {
  if (pending_soft_reset_) {
    ControlPacket p = std::move(*pending_soft_reset_);
    pending_soft_reset_.reset();
    // A reset set aside earlier may belong to a key that has since been replaced, so it is checked
    // against the current key and dropped if it does not match.
    if (p.key_id == NextKeyID(key_id_) && p.message_id == 0) co_return p;
  }
  for (;;) {
    auto r = co_await read(ctx, true);
    if (!r) co_return r.error();
    if (r->opcode == Opcode::kControlSoftResetV1) co_return r;
    if (r->opcode == Opcode::kControlV1 && !r->payload.empty()) {
      parked_tls_.push_back(r->payload);
      co_return ErrParkedTLSControlPayload();
    }
    signalAck();
  }
}

// Parked payloads come first because they were received earlier; then come held messages, up to
// the first gap in the ids.
std::vector<ControlPacket> ControlChannel::ReadAll() {
  std::vector<ControlPacket> out;
  for (std::vector<uint8_t>& payload : parked_tls_) {
    ControlPacket p;
    p.opcode = Opcode::kControlV1;
    p.payload = std::move(payload);
    out.push_back(std::move(p));
  }
  parked_tls_.clear();
  for (auto it = recv_pending_.find(recv_message_); it != recv_pending_.end();
       it = recv_pending_.find(recv_message_)) {
    out.push_back(std::move(it->second));
    recv_pending_.erase(it);
    ++recv_message_;
  }
  return out;
}

// Moves the next expected id past the given one, but not backwards: with 3 expected, id 5 makes it
// 6 and id 1 changes nothing.
void ControlChannel::MarkReceived(uint32_t id) {
  if (id + 1 != recv_message_ && !Before(id + 1, recv_message_)) recv_message_ = id + 1;
  recv_pending_.erase(id);
}

// Message ids restart at 0 for the new key and all queues of the old one are dropped. Sessions,
// the packet id counter and the replay window carry on, since they span keys.
void ControlChannel::AdoptKeyID(uint8_t key) {
  key_id_ = key % 8;
  send_message_ = 0;
  recv_message_ = 0;
  ack_pending_.clear();
  lru_acks_.clear();
  parked_tls_.clear();
  pending_.clear();
  recv_pending_.clear();
}

ControlConn::ControlConn(ControlChannel* channel) : channel_(channel) {
  Reset();
}

// Ends operations still running on the old context, then reopens the connection with an empty
// buffer and a fresh context.
void ControlConn::Reset() {
  if (op_cancel_) op_cancel_();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  op_ctx_ = ctx;
  op_cancel_ = cancel;
  read_buf_.clear();
  closed_ = false;
}

void ControlConn::UnsafeFeed(std::span<const uint8_t> bytes) {
  read_buf_.insert(read_buf_.end(), bytes.begin(), bytes.end());
}

Error ControlConn::Close() {
  // Set before the cancel, so that operations woken by it report kClosed and not the cancellation.
  closed_ = true;
  if (op_cancel_) op_cancel_();
  read_buf_.clear();
  channel_->interruptWrite();
  return {};
}

// Serves buffered bytes first and keeps what does not fit: a 40-byte read from a 100-byte payload
// leaves 60 for the next call.
conn::Task<conn::IoResult> ControlConn::Read(std::span<uint8_t> p) {
  if (closed_) co_return conn::IoResult{0, conn::kClosed};
  if (read_buf_.empty()) {
    // Keeps this read on the context it started with, even if Reset installs another meanwhile.
    ContextPtr ctx = op_ctx_;
    for (;;) {
      auto r = co_await channel_->Read(ctx);
      if (!r) co_return conn::IoResult{0, closed_ ? conn::kClosed : r.error()};
      // Other opcodes and empty payloads are passed over, so they do not surface as a zero-byte
      // read.
      if (r->opcode == Opcode::kControlV1 && !r->payload.empty()) {
        read_buf_ = std::move(r->payload);
        break;
      }
    }
  }
  const size_t n = std::min(p.size(), read_buf_.size());
  std::memcpy(p.data(), read_buf_.data(), n);
  read_buf_.erase(read_buf_.begin(), read_buf_.begin() + static_cast<ptrdiff_t>(n));
  co_return conn::IoResult{n, {}};
}

conn::Task<conn::IoResult> ControlConn::Write(std::span<const uint8_t> p) {
  // Held for the whole buffer, so the chunks of two concurrent writes do not interleave in the
  // stream.
  co_await write_mu_.Lock();
  Unlock unlock{write_mu_};
  if (closed_) co_return conn::IoResult{0, conn::kClosed};
  ContextPtr ctx = op_ctx_;
  Error err = co_await channel_->SendAck(ctx);
  if (err) co_return conn::IoResult{0, closed_ ? conn::kClosed : err};
  size_t sent = 0;
  // Splits the buffer into payloads of at most kMaxControlPayload bytes; one byte more than twice
  // that makes three messages. On failure, the count covers the chunks whose Send succeeded.
  while (sent < p.size()) {
    const size_t n = std::min(kMaxControlPayload, p.size() - sent);
    auto r = co_await channel_->Send(ctx, Opcode::kControlV1, p.subspan(sent, n));
    if (!r) co_return conn::IoResult{sent, closed_ ? conn::kClosed : r.error()};
    sent += n;
  }
  co_return conn::IoResult{sent, {}};
}

}  // namespace tarsel::transport::openvpn
