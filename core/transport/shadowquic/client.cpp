/*
 * Turns TCP and UDP requests into streams on a shared QUIC connection. DialContext and
 * ListenPacket both go through GetConn, which moves to the client's strand and runs GetConnHere
 * there, then open a stream and write a request header on it. The connection pointer is touched
 * only on that strand, while a mutex guards the strand itself because callers may come from
 * different executors. Close hands its work to the same strand and does not wait for the
 * connection to end.
 */
#include "transport/shadowquic/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/stream_conn.h"
#include "transport/shadowquic/association.h"
#include "transport/shadowquic/brutal.h"

namespace tarsel::transport::shadowquic {

namespace asio = boost::asio;

const Error ErrDialFunctionNil = Error::New("shadowquic: dial function is nil");

std::shared_ptr<Client> Client::New(ClientOption option, std::optional<nc::Executor> strand) {
  return std::shared_ptr<Client>(new Client(std::move(option), std::move(strand)));
}

nc::Executor Client::Strand(const nc::Executor& caller) {
  std::lock_guard lock(strand_mu_);
  // The first caller's executor decides; later callers get the same strand whatever they run on.
  if (!strand_) strand_ = asio::make_strand(caller);
  return *strand_;
}

nc::Task<Result<std::shared_ptr<ConnState>>> Client::GetConnHere() {
  // Declared before the unlock guard and so destroyed after it: the mutex still exists when it is
  // unlocked.
  auto self = shared_from_this();
  // The strand alone would let a second request in while the dial is suspended. With the lock it
  // waits, then finds the connection the first one made.
  co_await dialing_.Lock();
  struct Unlock {
    nc::AsyncMutex& m;
    ~Unlock() { m.Unlock(); }
  } unlock{dialing_};
  if (closed_) co_return nc::kClosed;
  if (conn_ && !conn_->Ended()) co_return conn_;
  if (!option_.Dial) co_return ErrDialFunctionNil;
  Result<std::shared_ptr<quic::QuicConn>> dialed = co_await option_.Dial();
  if (!dialed) co_return dialed.error();
  // Close does not take the dialing lock, so it can run during the dial, when the new connection
  // is not yet in conn_ for it to end.
  if (closed_) {
    co_await (*dialed)->Close(0, "client closed");
    co_return nc::kClosed;
  }
  quic::SetCongestionController((*dialed)->Quic(), option_.CongestionController, option_.CWND,
                                option_.BBRProfile);
  std::shared_ptr<ConnState> state = ConnState::New(quic::QuicStreams::New(*dialed));
  conn_ = state;
  if (option_.SendBPS > 0 || option_.ReceiveBPS > 0) {
    ClientBrutalSettings brutal{option_.SendBPS, option_.ReceiveBPS, option_.CWND,
                                option_.BBRProfile};
    // Detached, so the request that caused the dial does not wait for the negotiation; until that
    // succeeds, the controller set above applies.
    asio::co_spawn(state->Executor(), NegotiateBrutal(state, std::move(brutal)), asio::detached);
  }
  co_return state;
}

nc::Task<Result<std::shared_ptr<ConnState>>> Client::GetConn() {
  auto here = co_await asio::this_coro::executor;
  const nc::Executor strand = Strand(here);
  if (here == strand) {
    Result<std::shared_ptr<ConnState>> out = co_await GetConnHere();
    co_return out;
  }
  auto self = shared_from_this();
  // The optional gives co_spawn a result type it can default-construct, which it needs when the
  // coroutine throws. On a normal return it holds a value.
  auto task = [self]() -> nc::Task<std::optional<Result<std::shared_ptr<ConnState>>>> {
    Result<std::shared_ptr<ConnState>> r = co_await self->GetConnHere();
    co_return std::optional<Result<std::shared_ptr<ConnState>>>(std::move(r));
  };
  std::optional<Result<std::shared_ptr<ConnState>>> out =
      co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  co_return std::move(*out);
}

nc::Task<Result<nc::ConnPtr>> Client::DialContext(const constant::Metadata& metadata) {
  Result<Addr> target = MetadataAddr(metadata);
  Result<std::shared_ptr<ConnState>> state = co_await GetConn();
  if (!state) co_return state.error();
  // Checked after the connection, so when both fail the caller sees the connection's error.
  if (!target) co_return target.error();
  auto stream = co_await (*state)->Streams().Open(true);
  if (!stream) co_return stream.error();
  Result<Bytes> request = EncodeRequest(kCommandTcp, *target);
  nc::IoResult w = co_await (*stream)->Write(*request);
  if (w.err) {
    (void)(*stream)->Close();
    co_return w.err;
  }
  co_return nc::ConnPtr(*stream);
}

nc::Task<Result<nc::PacketConnPtr>> Client::ListenHere(std::shared_ptr<ConnState> state,
                                                       nc::Executor user) {
  auto stream = co_await state->Streams().Open(true);
  if (!stream) co_return stream.error();
  const uint8_t command = option_.UDPOverStream ? kCommandUdpStream : kCommandUdpDatagram;
  // The request carries no real destination, since an association's packets name their own
  // addresses.
  Result<Bytes> request = EncodeRequest(command, UnspecifiedAddr());
  nc::IoResult w = co_await (*stream)->Write(*request);
  if (w.err) {
    (void)(*stream)->CloseWrite();
    co_return w.err;
  }
  co_return nc::PacketConnPtr(Association::New(state, *stream, option_.UDPOverStream, user));
}

nc::Task<Result<nc::PacketConnPtr>> Client::ListenPacket() {
  // Taken here because inside ListenHere the current executor is already the connection's.
  auto user = co_await asio::this_coro::executor;
  Result<std::shared_ptr<ConnState>> state = co_await GetConn();
  if (!state) co_return state.error();
  // The association's control stream belongs to the connection's executor, where its state is.
  Result<nc::PacketConnPtr> pc = co_await (*state)->Streams().OnExecutor(ListenHere(*state, user));
  co_return pc;
}

Error Client::Close() {
  std::optional<nc::Executor> strand;
  {
    std::lock_guard lock(strand_mu_);
    strand = strand_;
  }
  // Never used: nothing to end.
  if (!strand) {
    // Without a strand no request has reached GetConnHere, so there is no connection. A later
    // request makes the strand, sees this flag and fails.
    closed_ = true;
    return {};
  }
  asio::dispatch(*strand, [self = shared_from_this()] {
    // Set before conn_ is cleared, so the next request fails instead of dialling again.
    self->closed_ = true;
    if (auto state = self->conn_) {
      self->conn_.reset();
      asio::co_spawn(state->Executor(), state->CloseWithError(0, "client closed"), asio::detached);
    }
  });
  return {};
}

}  // namespace tarsel::transport::shadowquic
