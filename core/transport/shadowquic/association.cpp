/*
 * Carries UDP packets for one association over a QUIC connection. A record on the control stream
 * ties a 16-bit id to an address; packets then travel under that id, as datagrams or, in stream
 * mode, on a stream per address. Sending announces a new address before its first packet, while
 * ReadControl registers the ids the peer announces and Deliver queues arriving packets for Next
 * and ReadFrom. Reads, writes, closing and deadline changes move to the connection's executor
 * before they touch this state, and sends hold sending_ so that they run one at a time.
 */
#include "transport/shadowquic/association.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::shadowquic {

namespace asio = boost::asio;

namespace {

bool DeadlinePassed(nc::Deadline t) {
  return t != nc::kNoDeadline && nc::Clock::now() >= t;
}

// Releases the send lock however the send ends.
struct SendLock {
  nc::AsyncMutex& mutex;
  ~SendLock() { mutex.Unlock(); }
};

}  // namespace

Association::Association(std::shared_ptr<ConnState> state,
                         std::shared_ptr<quic::StreamConn> control, bool stream_mode,
                         nc::Executor user)
    : state_(std::move(state)),
      control_(std::move(control)),
      stream_mode_(stream_mode),
      user_(std::move(user)) {}

Association::~Association() {
  // The last reference may go on any executor; what is left is closed on the connection's.
  if (closed_) return;
  // The lambda takes copies of the members and not `this`, because it may run after the object is
  // gone.
  asio::dispatch(state_->Executor(),
                 [state = state_, control = control_, uni = uni_streams_, sends = send_id_set_] {
                   for (auto& [key, s] : uni)
                     (void)s->CloseWrite();
                   state->ReleaseSendIDs(sends);
                   (void)control->Close();
                 });
}

std::shared_ptr<Association> Association::New(std::shared_ptr<ConnState> state,
                                              std::shared_ptr<quic::StreamConn> control,
                                              bool stream_mode, nc::Executor user) {
  std::shared_ptr<Association> a(
      new Association(std::move(state), std::move(control), stream_mode, std::move(user)));
  a->state_->Register(a);
  asio::co_spawn(
      a->state_->Executor(), [a]() { return a->ReadControl(); }, asio::detached);
  return a;
}

nc::Task<void> Association::ReadControl() {
  // Held weakly: a reader that is done with the association lets it go.
  std::weak_ptr<Association> weak = weak_from_this();
  std::shared_ptr<quic::StreamConn> control = control_;
  std::shared_ptr<ConnState> state = state_;
  for (;;) {
    Result<UDPControl> record = co_await ReadUDPControl(*control);
    auto self = weak.lock();
    // The association may have been closed while the read was suspended, so its state is checked
    // again before the record is used.
    if (!self || self->closed_) co_return;
    if (!record) {
      // A failed read of the control stream ends the whole association.
      self->CloseHere();
      co_return;
    }
    // Remembered so that CloseHere can take back the ids registered for this association.
    self->recv_id_set_.insert(record->id);
    state->StoreRecv(record->id, self, record->addr);
  }
}

void Association::Deliver(ReceivedPacket p) {
  // A full queue drops the newest packet, as UDP may, instead of holding up the caller.
  if (closed_ || input_.size() >= kQueue) return;
  input_.push_back(std::move(p));
  readable_.Wake();
}

nc::Task<Result<ReceivedPacket>> Association::NextHere() {
  auto self = shared_from_this();
  // A wake can mean a packet, a new deadline or a close, so all three are checked again each time.
  // The queue comes first: a packet already waiting is returned even when the deadline has passed.
  for (;;) {
    if (!input_.empty()) {
      ReceivedPacket p = std::move(input_.front());
      input_.pop_front();
      co_return p;
    }
    if (closed_) co_return nc::kClosed;
    if (DeadlinePassed(read_deadline_)) co_return nc::kTimeout;
    co_await readable_.Wait(read_deadline_);
  }
}

nc::Task<Result<ReceivedPacket>> Association::Next() {
  return state_->Streams().OnExecutor(NextHere());
}

nc::Task<nc::ReadFromResult> Association::ReadFrom(std::span<uint8_t> p) {
  Result<ReceivedPacket> got = co_await Next();
  if (!got) co_return nc::ReadFromResult{0, {}, got.error()};
  // As with a UDP socket, what does not fit is lost: a 1500-byte packet read into 1000 bytes
  // returns 1000 and the other 500 are gone.
  const size_t n = std::min(p.size(), got->data.size());
  std::copy_n(got->data.begin(), n, p.begin());
  co_return nc::ReadFromResult{n, got->addr, {}};
}

// The caller must hold sending_. The writes below suspend, and without the lock two sends to the
// same new address could both miss in send_ids_ and allocate an id each.
nc::Task<Result<size_t>> Association::SendLocked(std::span<const uint8_t> payload,
                                                 const Addr& addr) {
  const std::string key(addr.bytes().begin(), addr.bytes().end());
  uint16_t id = 0;
  if (auto it = send_ids_.find(key); it != send_ids_.end()) {
    id = it->second;
  } else {
    Result<uint16_t> fresh = state_->AllocSendID();
    if (!fresh) co_return fresh.error();
    Result<Bytes> record = EncodeUDPControl(addr, *fresh);
    Error failed = record.error();
    if (record) {
      nc::IoResult w = co_await control_->Write(*record);
      failed = w.err;
    }
    if (failed) {
      // The peer was not told of this id, or not fully, so it goes back and the next send to the
      // address starts over.
      state_->ReleaseSendIDs({*fresh});
      co_return failed;
    }
    id = *fresh;
    send_ids_[key] = id;
    send_id_set_.insert(id);
  }
  if (stream_mode_) {
    std::shared_ptr<quic::StreamConn> stream;
    if (auto it = uni_streams_.find(key); it != uni_streams_.end()) {
      stream = it->second;
    } else {
      auto opened = co_await state_->Streams().Open(false);
      if (!opened) co_return opened.error();
      stream = *opened;
      // The id is written once, when the stream is opened; later packets to the same address add
      // just their own record.
      const Bytes header = EncodeUint16(id);
      nc::IoResult w = co_await stream->Write(header);
      if (w.err) {
        (void)stream->Close();
        co_return w.err;
      }
      uni_streams_[key] = stream;
    }
    Result<Bytes> record = EncodePacketStreamPayload(payload);
    if (!record) co_return record.error();
    nc::IoResult w = co_await stream->Write(*record);
    if (w.err) co_return w.err;
    co_return payload.size();
  }
  // Datagrams have no stream to tie them to an address, so the id goes into each one.
  const Bytes datagram = EncodeDatagram(id, payload);
  if (Error err = co_await state_->Streams().SendDatagram(datagram)) co_return err;
  co_return payload.size();
}

nc::Task<Result<size_t>> Association::WriteHere(Bytes payload, Addr addr) {
  auto self = shared_from_this();
  if (payload.size() > kMaxPacketPayload) co_return ErrPacketTooLarge;
  if (closed_) co_return nc::kClosed;
  if (DeadlinePassed(write_deadline_)) co_return nc::kTimeout;
  co_await sending_.Lock();
  SendLock lock{sending_};
  // Checked again because the association can be closed while this send waits for the lock.
  if (closed_) co_return nc::kClosed;
  Result<size_t> sent = co_await SendLocked(payload, addr);
  co_return sent;
}

nc::Task<Result<size_t>> Association::WriteToSocks(std::span<const uint8_t> payload, Addr addr) {
  // The payload is copied before the move to the executor, so the send does not depend on the
  // caller's buffer.
  return state_->Streams().OnExecutor(WriteHere(Bytes(payload.begin(), payload.end()), addr));
}

nc::Task<nc::IoResult> Association::WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) {
  if (p.size() > kMaxPacketPayload) co_return nc::IoResult{0, ErrPacketTooLarge};
  Result<Addr> socks = AddrFromNetAddr(addr);
  if (!socks) co_return nc::IoResult{0, socks.error()};
  Result<size_t> n = co_await WriteToSocks(p, std::move(*socks));
  if (!n) co_return nc::IoResult{0, n.error()};
  co_return nc::IoResult{*n, {}};
}

void Association::CloseHere() {
  if (closed_) return;
  // Set before the wake, so a waiting reader comes round its loop to kClosed, and a second call
  // returns at once.
  closed_ = true;
  readable_.Wake();
  input_.clear();
  for (auto& [key, s] : uni_streams_)
    (void)s->CloseWrite();
  uni_streams_.clear();
  // The id sets are handed back before they are cleared below, as they are the record of what to
  // release.
  state_->ReleaseSendIDs(send_id_set_);
  state_->RemoveRecvIDs(this, recv_id_set_);
  send_ids_.clear();
  send_id_set_.clear();
  recv_id_set_.clear();
  (void)control_->Close();
}

Error Association::Close() {
  // Holding `self` keeps the association alive until the close has run, which may be after this
  // call has returned.
  asio::dispatch(state_->Executor(), [self = shared_from_this()] { self->CloseHere(); });
  return {};
}

nc::Addr Association::LocalAddr() {
  return state_->Streams().Conn().Local();
}

Error Association::SetReadDeadline(nc::Deadline t) {
  asio::dispatch(state_->Executor(), [self = shared_from_this(), t] {
    self->read_deadline_ = t;
    // Wakes a waiting reader so that it starts over with the new deadline; one that waits without
    // limit would otherwise not notice it.
    self->readable_.Wake();
  });
  return {};
}

Error Association::SetWriteDeadline(nc::Deadline t) {
  // No wake is needed: the write deadline is read once, as a send starts, so a change applies to
  // later sends.
  asio::dispatch(state_->Executor(), [self = shared_from_this(), t] { self->write_deadline_ = t; });
  return {};
}

}  // namespace tarsel::transport::shadowquic
