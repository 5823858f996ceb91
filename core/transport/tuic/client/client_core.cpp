#include "transport/tuic/client/client_core.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

#include "common/net/conn/errors.h"
#include "common/net/conn/layer_conn.h"
#include "transport/quic/stream_conn.h"
#include "transport/tuic/client/client_v4.h"
#include "transport/tuic/client/client_v5.h"
#include "transport/tuic/client/hop_conn.h"

namespace tarsel::transport::tuic {

namespace nc = common::net::conn;
namespace asio = boost::asio;

const Error kErrTooManyOpenStreams = Error::New("tuic: too many open streams");
const Error kErrClientClosed = Error::New("tuic: client closed");

namespace {

constexpr uint64_t kForceCloseCode = 0xfffffff0;

// A proxied stream that gives its count back once, when it is closed or dropped.
class ReleasingConn final : public nc::ForwardingConn {
 public:
  ReleasingConn(std::shared_ptr<quic::StreamConn> inner, std::function<void()> release)
      : ForwardingConn(std::move(inner)),
        release_(std::move(release)),
        local_(inner_->LocalAddr()),
        remote_(inner_->RemoteAddr()) {}
  ~ReleasingConn() override { Close(); }

  Error Close() override {
    Error err = inner_->Close();
    if (release_) std::exchange(release_, nullptr)();
    return err;
  }
  nc::Addr LocalAddr() override { return local_; }
  nc::Addr RemoteAddr() override { return remote_; }

 private:
  std::function<void()> release_;
  nc::Addr local_;
  nc::Addr remote_;
};

}  // namespace

// One UDP association on the client's strand. Complete packets wait in a bounded queue for
// the reader; when it is full, new ones are dropped (as a socket's buffer would).
template <class Wire>
class ClientCore<Wire>::Association final : public nc::PacketConn {
 public:
  Association(std::shared_ptr<ClientCore> client, std::shared_ptr<quic::QuicStreams> streams,
              AssocId id)
      : client_(std::move(client)), streams_(std::move(streams)), id_(id) {}
  ~Association() override { Close(); }

  nc::Executor get_executor() override { return client_->strand_; }

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    auto self = client_;  // the client outlives the wait
    for (;;) {
      if (closed_) co_return nc::ReadFromResult{0, {}, nc::kClosed};
      if (!queue_.empty()) {
        Packet packet = std::move(queue_.front());
        queue_.pop_front();
        const size_t n = std::min(p.size(), packet.data.size());
        std::copy_n(packet.data.begin(), n, p.begin());
        co_return nc::ReadFromResult{n, packet.addr.UDPAddr(), {}};
      }
      if (read_deadline_ != nc::kNoDeadline && nc::Clock::now() >= read_deadline_)
        co_return nc::ReadFromResult{0, {}, nc::kTimeout};
      co_await readable_.Wait(read_deadline_);
    }
  }

  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override {
    if (closed_) co_return nc::IoResult{0, nc::kClosed};
    Result<v5::Address> to = v5::NewAddressNetAddr(addr);
    if (!to) co_return nc::IoResult{0, to.error()};
    auto client = client_;
    auto streams = streams_;
    Error err = co_await Wire::SendUdpPayload(*streams, client->option_->UdpRelayMode, id_, *to, p,
                                              client->option_->MaxUdpRelayPacketSize);
    if (err) {
      if (streams->Err()) client->ForceClose(streams, err);
      co_return nc::IoResult{0, err};
    }
    co_return nc::IoResult{p.size(), {}};
  }

  Error Close() override {
    if (closed_) return {};
    MarkClosed();
    if (auto it = client_->associations_.find(id_); it != client_->associations_.end())
      client_->associations_.erase(it);
    asio::co_spawn(client_->strand_, SendDissociate(streams_, id_), asio::detached);
    client_->ReleaseLater(streams_);
    return {};
  }

  nc::Addr LocalAddr() override { return streams_->Conn().Local(); }
  Error SetReadDeadline(nc::Deadline t) override {
    read_deadline_ = t;
    readable_.Wake();
    return {};
  }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

  void Push(Packet p) {
    if (closed_) return;
    std::optional<Packet> whole = reassembler_.Feed(std::move(p));
    if (!whole || queue_.size() >= kAssociationQueue) return;
    queue_.push_back(std::move(*whole));
    readable_.Wake();
  }
  const std::shared_ptr<quic::QuicStreams>& OpenedOn() const { return streams_; }
  // Ends the association without telling the server (its connection is gone).
  void MarkClosed() {
    closed_ = true;
    readable_.Wake();
  }

 private:
  static nc::Task<void> SendDissociate(std::shared_ptr<quic::QuicStreams> streams, AssocId id) {
    if (streams->Err()) co_return;
    auto uni = co_await streams->Open(false);
    if (!uni) co_return;
    const std::vector<uint8_t> bytes = Wire::EncodeDissociate(id);
    nc::IoResult w = co_await (*uni)->Write(bytes);
    (void)w;
    (*uni)->Close();
  }

  std::shared_ptr<ClientCore> client_;
  std::shared_ptr<quic::QuicStreams> streams_;
  AssocId id_;
  std::deque<Packet> queue_;
  nc::Waiters readable_;
  nc::Deadline read_deadline_ = nc::kNoDeadline;
  typename Wire::Reassembler reassembler_;
  bool closed_ = false;
};

template <class Wire>
ClientCore<Wire>::ClientCore(std::shared_ptr<const Option> option, bool udp, DialFunc dial,
                             nc::Executor strand)
    : option_(std::move(option)), udp_(udp), dial_(std::move(dial)), strand_(std::move(strand)) {}

template <class Wire>
nc::Task<Result<std::shared_ptr<quic::QuicStreams>>> ClientCore<Wire>::GetQuicConn() {
  co_await dialing_.Lock();
  if (streams_ && !streams_->Err()) {
    dialing_.Unlock();
    co_return streams_;
  }
  Result<std::shared_ptr<quic::QuicConn>> conn = co_await dial_(strand_);
  if (!conn) {
    dialing_.Unlock();
    co_return conn.error();
  }
  auto streams = quic::QuicStreams::New(std::move(*conn));
  streams_ = streams;
  open_streams_ = 0;
  auto self = shared_from_this();
  asio::co_spawn(strand_, SendAuthentication(streams), asio::detached);
  if (udp_ && option_->UdpRelayMode == v5::UdpRelayMode::kNative)
    asio::co_spawn(strand_, ReceiveDatagrams(streams), asio::detached);
  if (udp_ && option_->UdpRelayMode == v5::UdpRelayMode::kQuic)
    asio::co_spawn(strand_, ReceiveUniStreams(streams), asio::detached);
  dialing_.Unlock();
  co_return streams;
}

template <class Wire>
nc::Task<void> ClientCore<Wire>::SendAuthentication(std::shared_ptr<quic::QuicStreams> streams) {
  auto self = shared_from_this();
  Result<std::vector<uint8_t>> bytes = Wire::EncodeAuthenticate(*streams, *option_);
  if (!bytes) {
    ForceClose(streams, bytes.error());
    co_return;
  }
  auto uni = co_await streams->Open(false);
  if (!uni) {
    ForceClose(streams, uni.error());
    co_return;
  }
  nc::IoResult w = co_await (*uni)->Write(*bytes);
  (*uni)->Close();
  if (w.err && streams->Err()) ForceClose(streams, w.err);
}

template <class Wire>
nc::Task<void> ClientCore<Wire>::ReceiveDatagrams(std::shared_ptr<quic::QuicStreams> streams) {
  auto self = shared_from_this();
  for (;;) {
    Result<std::vector<uint8_t>> d = co_await streams->ReceiveDatagram();
    if (!d) {
      ForceClose(streams, d.error());
      co_return;
    }
    Result<Packet> p = Wire::DecodePacket(*d);
    if (p) Deliver(std::move(*p));
  }
}

template <class Wire>
nc::Task<void> ClientCore<Wire>::ReceiveUniStreams(std::shared_ptr<quic::QuicStreams> streams) {
  auto self = shared_from_this();
  for (;;) {
    Result<std::shared_ptr<quic::StreamConn>> s = co_await streams->Accept(false);
    if (!s) {
      ForceClose(streams, s.error());
      co_return;
    }
    asio::co_spawn(strand_, ReadUniPacket(self, std::move(*s)), asio::detached);
  }
}

template <class Wire>
nc::Task<void> ClientCore<Wire>::ReadUniPacket(std::shared_ptr<ClientCore> self,
                                               std::shared_ptr<quic::StreamConn> stream) {
  Result<Packet> p = co_await Wire::ReadPacket(*stream);
  stream->Close();
  if (p) self->Deliver(std::move(*p));
}

template <class Wire>
void ClientCore<Wire>::Deliver(Packet p) {
  auto it = associations_.find(p.assoc_id);
  if (it == associations_.end()) return;
  if (auto a = it->second.lock()) a->Push(std::move(p));
}

template <class Wire>
bool ClientCore<Wire>::Count(const std::shared_ptr<quic::QuicStreams>& on) {
  if (!counts_.Take(on, option_->MaxOpenStreams)) return false;
  if (on == streams_) open_streams_ = counts_.On(on);
  return true;
}

template <class Wire>
void ClientCore<Wire>::Uncount(const std::shared_ptr<quic::QuicStreams>& on) {
  const std::optional<int64_t> left = counts_.Give(on);
  if (!left) return;
  if (on == streams_) open_streams_ = *left;
  if (*left == 0 && closed_) ForceClose(on, kErrClientClosed);
}

template <class Wire>
nc::Task<void> ClientCore<Wire>::DelayedRelease(std::shared_ptr<ClientCore> self,
                                                std::shared_ptr<quic::QuicStreams> opened_on) {
  co_await nc::Waiters().Wait(nc::Clock::now() + kReleaseDelay);
  self->Uncount(opened_on);
}

template <class Wire>
void ClientCore<Wire>::ReleaseLater(std::shared_ptr<quic::QuicStreams> opened_on) {
  asio::co_spawn(strand_, DelayedRelease(shared_from_this(), std::move(opened_on)), asio::detached);
}

template <class Wire>
void ClientCore<Wire>::ForceClose(std::shared_ptr<quic::QuicStreams> streams, const Error& why) {
  if (!streams) streams = streams_;
  if (streams && streams == streams_) streams_.reset();
  if (streams && !streams->Err())
    asio::co_spawn(strand_, streams->Close(kForceCloseCode, why ? why.text() : ""), asio::detached);
  // Only the associations on that connection end: a late force-close of a replaced
  // connection must not cut those already running on its successor.
  for (auto it = associations_.begin(); it != associations_.end();) {
    auto a = it->second.lock();
    if (a && a->OpenedOn() != streams) {
      ++it;
      continue;
    }
    if (a) a->MarkClosed();
    it = associations_.erase(it);
  }
}

template <class Wire>
void ClientCore<Wire>::Close() {
  closed_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    if (!self->streams_ || self->counts_.On(self->streams_) == 0)
      self->ForceClose(nullptr, kErrClientClosed);
  });
}

template <class Wire>
nc::Task<Result<nc::ConnPtr>> ClientCore<Wire>::DialHere(constant::Metadata m) {
  auto self = shared_from_this();
  Result<std::shared_ptr<quic::QuicStreams>> streams = co_await GetQuicConn();
  if (!streams) co_return streams.error();
  if (!Count(*streams)) co_return kErrTooManyOpenStreams;
  Result<v5::Address> addr = v5::NewAddress(m);
  if (!addr) {
    Uncount(*streams);
    co_return addr.error();
  }
  // No waiting for stream credit: a full connection fails at once.
  Result<std::shared_ptr<quic::StreamConn>> stream =
      co_await (*streams)->Open(true, nc::Clock::now());
  if (!stream) {
    Uncount(*streams);
    if ((*streams)->Err()) ForceClose(*streams, stream.error());
    co_return stream.error();
  }
  auto opened_on = *streams;
  auto conn = std::make_shared<ReleasingConn>(std::move(*stream),
                                              [self, opened_on] { self->ReleaseLater(opened_on); });
  const std::vector<uint8_t> connect = Wire::EncodeConnect(std::move(*addr));
  nc::IoResult w = co_await conn->Write(connect);
  if (w.err) {
    conn->Close();
    if (opened_on->Err()) ForceClose(opened_on, w.err);
    co_return w.err;
  }
  nc::ConnPtr connected = conn;
  co_return co_await Wire::Connected(connected, *option_);
}

template <class Wire>
nc::Task<Result<nc::ConnPtr>> ClientCore<Wire>::DialContext(const constant::Metadata& metadata) {
  auto user = co_await asio::this_coro::executor;
  Result<nc::ConnPtr> inner = co_await OnExecutor(strand_, DialHere(metadata));
  if (!inner) co_return inner.error();
  auto hop = std::make_shared<HopConn>(*inner, user);
  hop->SetAddrs((*inner)->LocalAddr(), (*inner)->RemoteAddr());
  co_return nc::ConnPtr(hop);
}

template <class Wire>
nc::Task<Result<std::shared_ptr<typename ClientCore<Wire>::Association>>>
ClientCore<Wire>::ListenHere() {
  auto self = shared_from_this();
  Result<std::shared_ptr<quic::QuicStreams>> streams = co_await GetQuicConn();
  if (!streams) co_return streams.error();
  if (!Count(*streams)) co_return kErrTooManyOpenStreams;
  AssocId id = Wire::RandomAssociationId();
  while (associations_.count(id) != 0)
    id = Wire::RandomAssociationId();
  auto a = std::make_shared<Association>(self, *streams, id);
  associations_[id] = a;
  co_return a;
}

template <class Wire>
nc::Task<nc::Addr> ClientCore<Wire>::LocalAddrOf(std::shared_ptr<Association> a) {
  co_return a->LocalAddr();
}

template <class Wire>
nc::Task<Result<nc::PacketConnPtr>> ClientCore<Wire>::ListenPacket() {
  auto user = co_await asio::this_coro::executor;
  Result<std::shared_ptr<Association>> a = co_await OnExecutor(strand_, ListenHere());
  if (!a) co_return a.error();
  // The local address is read on the strand, where the connection lives.
  nc::Addr local = co_await OnExecutor(strand_, LocalAddrOf(*a));
  co_return nc::PacketConnPtr(std::make_shared<HopPacketConn>(*a, user, std::move(local)));
}

template class ClientCore<WireV4>;
template class ClientCore<WireV5>;

}  // namespace tarsel::transport::tuic
