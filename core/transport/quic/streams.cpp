/*
 * Shares one QUIC connection between many coroutines through a set of queues and wake-ups. New
 * starts the Follow loop, which calls Dispatch after a connection change to sort what arrived into
 * per-stream wake-ups, the queues of peer streams and the datagram queue. Open, Accept and
 * ReceiveDatagram hop to the connection's executor and loop there: try, check for an error, check
 * the deadline, wait, try again. That single executor is what guards the maps and queues, as there
 * is no lock. A wake-up carries no result, so a woken coroutine has to look at the state again.
 */
#include "transport/quic/streams.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "transport/quic/stream_conn.h"

namespace tarsel::transport::quic {

namespace {

// Runs `task` with `owner` held by this frame: a task made from a member function holds only
// `this` until it first runs, and the owner may be dropped before that.
nc::Task<void> HoldingStreams(std::shared_ptr<QuicStreams> owner, nc::Task<void> task) {
  co_await std::move(task);
  owner.reset();
}

}  // namespace

std::shared_ptr<QuicStreams> QuicStreams::New(std::shared_ptr<QuicConn> conn) {
  std::shared_ptr<QuicStreams> s(new QuicStreams(std::move(conn)));
  s->following_ = true;
  // Follow starts on the connection's executor, where the state it touches lives. The frame's own
  // reference keeps the streams alive even if the caller drops the returned pointer while the
  // connection is open.
  boost::asio::co_spawn(s->conn_->get_executor(), HoldingStreams(s, s->Follow()),
                        boost::asio::detached);
  return s;
}

QuicStreams::~QuicStreams() = default;

bool QuicStreams::Ended() const {
  return conn_->Quic().Closed().has_value();
}

Error QuicStreams::Err() const {
  if (!Ended()) return {};
  Error err = conn_->Err();
  // An ended connection without an error of its own still gives kClosed. The waiting loops stop on
  // a non-empty Err; with an empty one they would wait again after Follow has stopped waking them.
  return err ? err : nc::kClosed;
}

nc::Task<void> QuicStreams::Follow() {
  // The streams are held (HoldingStreams) until the connection ends; the connection's idle
  // time-out ends it at the latest.
  for (;;) {
    // Dispatch runs before the check for the end, so that streams and datagrams reported with the
    // last change are still queued. It also runs before the first wait, to pick up what arrived
    // before the loop began.
    Dispatch();
    if (Ended()) break;
    co_await conn_->WaitChange();
  }
  following_ = false;
  // No Dispatch comes after this point, so whoever still waits is woken one last time to find the
  // error from Err.
  for (auto& [id, c] : conns_)
    c->readable.Wake();
  room_.Wake();
  incoming_wanted_.Wake();
  datagram_wanted_.Wake();
}

void QuicStreams::Dispatch() {
  Connection& q = conn_->Quic();
  for (uint64_t id : q.TakeReadableStreams()) {
    if (auto it = conns_.find(id); it != conns_.end()) {
      it->second->readable.Wake();
      continue;
    }
    // A stream the peer opened shows up the first time it is reported: the connection opens
    // (and reports) every lower stream of the kind with it, so they arrive in order.
    if (IsClientInitiated(id) == q.IsClient()) continue;
    const int kind = IsUnidirectional(id) ? 1 : 0;
    // The two low bits of a stream ID hold its initiator and direction; the rest counts streams of
    // that kind. ID 8 is index 2 of the client's bidirectional streams, ID 7 is index 1 of the
    // server's unidirectional ones.
    const uint64_t index = id >> 2;
    // A stream may be reported again while it waits in the queue or after it was detached, when
    // conns_ does not hold it. Once ID 8 has raised the count to 3, a later report of it has index
    // 2 and is passed over instead of being accepted twice.
    if (index < peer_opened_[kind]) continue;
    peer_opened_[kind] = index + 1;
    incoming_[kind].push_back(id);
    incoming_wanted_.Wake();
  }
  auto got = q.TakeDatagrams();
  for (auto& d : got) {
    // A full queue drops the rest of the batch, so the oldest datagrams are kept and the newest
    // are lost.
    if (datagrams_.size() >= kDatagramBacklog) break;
    datagrams_.push_back(std::move(d));
  }
  if (!got.empty()) datagram_wanted_.Wake();
  room_.Wake();
}

std::shared_ptr<StreamConn> QuicStreams::Attach(uint64_t id, nc::Executor user) {
  auto state = std::make_shared<StreamConnState>();
  state->id = id;
  // On a client, stream 2 is local and unidirectional, so its reading side starts at the end;
  // stream 3 comes from the server, so its writing side starts closed.
  const bool local = IsClientInitiated(id) == conn_->Quic().IsClient();
  // A stream only the peer sends on has no writing half; one only we send on nothing to read.
  if (IsUnidirectional(id)) (local ? state->eof : state->write_closed) = true;
  // The map and the StreamConn share this state: Dispatch wakes the reader through the map, until
  // Detach removes the entry.
  conns_[id] = state;
  return std::make_shared<StreamConn>(shared_from_this(), std::move(state), std::move(user));
}

nc::Task<Result<std::shared_ptr<StreamConn>>> QuicStreams::Open(bool bidirectional,
                                                                nc::Deadline until) {
  return StreamForCaller(&QuicStreams::OpenHere, bidirectional, until);
}

nc::Task<Result<std::shared_ptr<StreamConn>>> QuicStreams::Accept(bool bidirectional,
                                                                  nc::Deadline until) {
  return StreamForCaller(&QuicStreams::AcceptHere, bidirectional, until);
}

nc::Task<Result<std::shared_ptr<StreamConn>>> QuicStreams::StreamForCaller(StreamHere here,
                                                                           bool bidirectional,
                                                                           nc::Deadline until) {
  // The caller's executor must be read before the hop. Inside the task, this_coro::executor would
  // give the connection's, and the StreamConn would be bound to the wrong one.
  auto user = co_await boost::asio::this_coro::executor;
  auto task = (this->*here)(bidirectional, until, user);
  auto r = co_await OnExecutor(std::move(task));
  co_return r;
}

nc::Task<Result<std::shared_ptr<StreamConn>>> QuicStreams::OpenHere(bool bidirectional,
                                                                    nc::Deadline until,
                                                                    nc::Executor user) {
  auto self = shared_from_this();
  for (;;) {
    if (Error err = Err()) co_return err;
    auto id = conn_->Quic().OpenStream(bidirectional);
    if (id) co_return Attach(*id, user);
    // Lack of stream credit is the one failure that waiting can cure; others go straight back.
    // When the deadline passes, the caller gets this same limit error, not kTimeout as from
    // Accept.
    if (!Is(id.error(), ErrStreamLimit)) co_return id.error();
    if (until != nc::kNoDeadline && nc::Clock::now() >= until) co_return id.error();
    co_await room_.Wait(until);
  }
}

nc::Task<Result<std::shared_ptr<StreamConn>>> QuicStreams::AcceptHere(bool bidirectional,
                                                                      nc::Deadline until,
                                                                      nc::Executor user) {
  auto self = shared_from_this();
  auto& queue = incoming_[bidirectional ? 0 : 1];
  for (;;) {
    // The queue is looked at before the error, so streams the peer opened before the connection
    // ended can still be accepted.
    if (!queue.empty()) {
      const uint64_t id = queue.front();
      queue.pop_front();
      co_return Attach(id, user);
    }
    if (Error err = Err()) co_return err;
    if (until != nc::kNoDeadline && nc::Clock::now() >= until) co_return nc::kTimeout;
    co_await incoming_wanted_.Wait(until);
  }
}

nc::Task<Error> QuicStreams::SendDatagram(std::span<const uint8_t> payload) {
  auto self = shared_from_this();
  // The streams and the payload are parameters, not captures, because a coroutine's frame keeps
  // its parameters while captures would die with the temporary lambda. The span is not a copy: the
  // caller's bytes must stay valid until the call completes.
  auto task = [](std::shared_ptr<QuicStreams> s, std::span<const uint8_t> p) -> nc::Task<Error> {
    if (Error err = s->Err()) co_return err;
    if (Error err = s->conn_->Quic().SendDatagram(p)) co_return err;
    s->conn_->Flush();
    co_return Error{};
  }(self, payload);
  Error err = co_await OnExecutor(std::move(task));
  co_return err;
}

nc::Task<size_t> QuicStreams::MaxDatagramPayload() {
  auto self = shared_from_this();
  auto task = [](std::shared_ptr<QuicStreams> s) -> nc::Task<size_t> {
    co_return s->conn_->Quic().MaxDatagramPayload();
  }(self);
  size_t n = co_await OnExecutor(std::move(task));
  co_return n;
}

nc::Task<Result<std::vector<uint8_t>>> QuicStreams::ReceiveDatagram(nc::Deadline until) {
  auto task = ReceiveDatagramHere(until);
  auto r = co_await OnExecutor(std::move(task));
  co_return r;
}

nc::Task<Result<std::vector<uint8_t>>> QuicStreams::ReceiveDatagramHere(nc::Deadline until) {
  auto self = shared_from_this();
  for (;;) {
    // Datagrams queued before the connection ended are handed out first; the error comes once the
    // queue is empty.
    if (!datagrams_.empty()) {
      std::vector<uint8_t> d = std::move(datagrams_.front());
      datagrams_.pop_front();
      co_return d;
    }
    if (Error err = Err()) co_return err;
    if (until != nc::kNoDeadline && nc::Clock::now() >= until) co_return nc::kTimeout;
    co_await datagram_wanted_.Wait(until);
  }
}

nc::Task<void> QuicStreams::Close(uint64_t code, std::string reason) {
  auto self = shared_from_this();
  // The task gives a bool nobody reads, because OnExecutor stores the result in a variable of type
  // T and so cannot take a void task.
  auto task = [](std::shared_ptr<QuicStreams> s, uint64_t c, std::string r) -> nc::Task<bool> {
    co_await s->conn_->Close(c, std::move(r));
    co_return true;
  }(self, code, std::move(reason));
  (void)co_await OnExecutor(std::move(task));
}

}  // namespace tarsel::transport::quic
