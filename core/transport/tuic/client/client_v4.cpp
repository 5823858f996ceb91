#include "transport/tuic/client/client_v4.h"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

#include "common/net/buffered_conn.h"
#include "common/net/conn/errors.h"
#include "transport/quic/stream_conn.h"
#include "transport/tuic/client/hop_conn.h"

namespace tarsel::transport::tuic {

namespace nc = common::net::conn;
namespace asio = boost::asio;

namespace {

constexpr uint64_t kForceCloseCodeV4 = 0xfffffff0;

// A proxied stream that gives its count back once, when it is closed or dropped.
class ReleasingConnV4 final : public nc::Conn {
 public:
  ReleasingConnV4(std::shared_ptr<quic::StreamConn> inner, std::function<void()> release)
      : inner_(std::move(inner)),
        release_(std::move(release)),
        local_(inner_->LocalAddr()),
        remote_(inner_->RemoteAddr()) {}
  ~ReleasingConnV4() override { Close(); }

  nc::Executor get_executor() override { return inner_->get_executor(); }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override {
    Error err = inner_->Close();
    if (release_) std::exchange(release_, nullptr)();
    return err;
  }
  Error CloseWrite() override { return inner_->CloseWrite(); }
  nc::Addr LocalAddr() override { return local_; }
  nc::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }

 private:
  std::shared_ptr<quic::StreamConn> inner_;
  std::function<void()> release_;
  nc::Addr local_;
  nc::Addr remote_;
};

uint32_t RandomAssociationIdV4() {
  uint32_t id = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id));
  return id;
}

// A proxied stream whose server Response is read once, before its first bytes: at once, or at
// the first read with fast open. A failed check fails every later read.
class ResponseCheckedConn final : public nc::Conn {
 public:
  ResponseCheckedConn(nc::ConnPtr inner, std::chrono::milliseconds timeout)
      : inner_(std::move(inner)), timeout_(timeout) {}

  nc::Task<Error> Check() {
    if (checked_) co_return failure_;
    checked_ = true;
    if (timeout_.count() > 0) inner_->SetReadDeadline(nc::Clock::now() + timeout_);
    Result<v4::Response> r = co_await v4::ReadResponse(*inner_);
    if (!r) {
      failure_ = r.error();
    } else if (!r->Succeeded()) {
      failure_ = Error::New("connect failed");
    }
    if (failure_) {
      inner_->Close();
      co_return failure_;
    }
    inner_->SetReadDeadline(nc::kNoDeadline);
    co_return Error{};
  }

  nc::Executor get_executor() override { return inner_->get_executor(); }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    if (Error err = co_await Check()) co_return nc::IoResult{0, err};
    co_return co_await inner_->Read(p);
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return inner_->Close(); }
  Error CloseWrite() override { return inner_->CloseWrite(); }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }

 private:
  nc::ConnPtr inner_;
  std::chrono::milliseconds timeout_;
  bool checked_ = false;
  Error failure_;
};

}  // namespace

// One UDP association on the client's strand. Complete packets wait in a bounded queue for
// the reader; when it is full, new ones are dropped (as a socket's buffer would).
class ClientV4::Association final : public nc::PacketConn {
 public:
  Association(std::shared_ptr<ClientV4> client, std::shared_ptr<quic::QuicStreams> streams,
              uint32_t id)
      : client_(std::move(client)), streams_(std::move(streams)), id_(id) {}
  ~Association() override { Close(); }

  nc::Executor get_executor() override { return client_->strand_; }

  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    auto self = client_;  // the client outlives the wait
    for (;;) {
      if (closed_) co_return nc::ReadFromResult{0, {}, nc::kClosed};
      if (!queue_.empty()) {
        v4::Packet packet = std::move(queue_.front());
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
    Result<v4::Address> to = v5::NewAddressNetAddr(addr);
    if (!to) co_return nc::IoResult{0, to.error()};
    auto client = client_;
    auto streams = streams_;
    Error err = co_await v4::SendUdpPayload(*streams, client->option_->UdpRelayMode, id_, *to, p,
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

  void Push(v4::Packet p) {
    if (closed_ || queue_.size() >= kAssociationQueue) return;
    queue_.push_back(std::move(p));
    readable_.Wake();
  }
  const std::shared_ptr<quic::QuicStreams>& OpenedOn() const { return streams_; }
  // Ends the association without telling the server (its connection is gone).
  void MarkClosed() {
    closed_ = true;
    readable_.Wake();
  }

 private:
  static nc::Task<void> SendDissociate(std::shared_ptr<quic::QuicStreams> streams, uint32_t id) {
    if (streams->Err()) co_return;
    auto uni = co_await streams->Open(false);
    if (!uni) co_return;
    const std::vector<uint8_t> bytes = v4::Encode(v4::Dissociate{id});
    nc::IoResult w = co_await (*uni)->Write(bytes);
    (void)w;
    (*uni)->Close();
  }

  std::shared_ptr<ClientV4> client_;
  std::shared_ptr<quic::QuicStreams> streams_;
  uint32_t id_;
  std::deque<v4::Packet> queue_;
  nc::Waiters readable_;
  nc::Deadline read_deadline_ = nc::kNoDeadline;
  bool closed_ = false;
};

ClientV4::ClientV4(std::shared_ptr<const ClientOptionV4> option, bool udp, DialFunc dial,
                   nc::Executor strand)
    : option_(std::move(option)), udp_(udp), dial_(std::move(dial)), strand_(std::move(strand)) {}

nc::Task<Result<std::shared_ptr<quic::QuicStreams>>> ClientV4::GetQuicConn() {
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

nc::Task<void> ClientV4::SendAuthentication(std::shared_ptr<quic::QuicStreams> streams) {
  auto self = shared_from_this();
  v4::Authenticate auth;
  auth.token = option_->Token;
  const std::vector<uint8_t> bytes = v4::Encode(auth);
  auto uni = co_await streams->Open(false);
  if (!uni) {
    ForceClose(streams, uni.error());
    co_return;
  }
  nc::IoResult w = co_await (*uni)->Write(bytes);
  (*uni)->Close();
  if (w.err && streams->Err()) ForceClose(streams, w.err);
}

nc::Task<void> ClientV4::ReceiveDatagrams(std::shared_ptr<quic::QuicStreams> streams) {
  auto self = shared_from_this();
  for (;;) {
    Result<std::vector<uint8_t>> d = co_await streams->ReceiveDatagram();
    if (!d) {
      ForceClose(streams, d.error());
      co_return;
    }
    Result<v4::Packet> p = v4::DecodePacket(*d);
    if (p) Deliver(std::move(*p));
  }
}

nc::Task<void> ClientV4::ReceiveUniStreams(std::shared_ptr<quic::QuicStreams> streams) {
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

nc::Task<void> ClientV4::ReadUniPacket(std::shared_ptr<ClientV4> self,
                                       std::shared_ptr<quic::StreamConn> stream) {
  Result<v4::Packet> p = co_await v4::ReadPacket(*stream);
  stream->Close();
  if (p) self->Deliver(std::move(*p));
}

void ClientV4::Deliver(v4::Packet p) {
  auto it = associations_.find(p.assoc_id);
  if (it == associations_.end()) return;
  if (auto a = it->second.lock()) a->Push(std::move(p));
}

bool ClientV4::Count(const std::shared_ptr<quic::QuicStreams>& on) {
  if (!counts_.Take(on, option_->MaxOpenStreams)) return false;
  if (on == streams_) open_streams_ = counts_.On(on);
  return true;
}

void ClientV4::Uncount(const std::shared_ptr<quic::QuicStreams>& on) {
  const std::optional<int64_t> left = counts_.Give(on);
  if (!left) return;
  if (on == streams_) open_streams_ = *left;
  if (*left == 0 && closed_) ForceClose(on, kErrClientClosed);
}

nc::Task<void> ClientV4::DelayedRelease(std::shared_ptr<ClientV4> self,
                                        std::shared_ptr<quic::QuicStreams> opened_on) {
  co_await nc::Waiters().Wait(nc::Clock::now() + kReleaseDelay);
  self->Uncount(opened_on);
}

void ClientV4::ReleaseLater(std::shared_ptr<quic::QuicStreams> opened_on) {
  asio::co_spawn(strand_, DelayedRelease(shared_from_this(), std::move(opened_on)), asio::detached);
}

void ClientV4::ForceClose(std::shared_ptr<quic::QuicStreams> streams, const Error& why) {
  if (!streams) streams = streams_;
  if (streams && streams == streams_) streams_.reset();
  if (streams && !streams->Err())
    asio::co_spawn(strand_, streams->Close(kForceCloseCodeV4, why ? why.text() : ""),
                   asio::detached);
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

void ClientV4::Close() {
  closed_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    if (!self->streams_ || self->counts_.On(self->streams_) == 0)
      self->ForceClose(nullptr, kErrClientClosed);
  });
}

nc::Task<Result<nc::ConnPtr>> ClientV4::DialHere(constant::Metadata m) {
  auto self = shared_from_this();
  Result<std::shared_ptr<quic::QuicStreams>> streams = co_await GetQuicConn();
  if (!streams) co_return streams.error();
  if (!Count(*streams)) co_return kErrTooManyOpenStreams;
  Result<v4::Address> addr = v5::NewAddress(m);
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
  auto conn = std::make_shared<ReleasingConnV4>(
      std::move(*stream), [self, opened_on] { self->ReleaseLater(opened_on); });
  const std::vector<uint8_t> connect = v4::Encode(v4::Connect{std::move(*addr)});
  nc::IoResult w = co_await conn->Write(connect);
  if (w.err) {
    conn->Close();
    if (opened_on->Err()) ForceClose(opened_on, w.err);
    co_return w.err;
  }
  auto checked = std::make_shared<ResponseCheckedConn>(conn, option_->RequestTimeout);
  if (!option_->FastOpen) {
    if (Error err = co_await checked->Check()) co_return err;
  }
  co_return nc::ConnPtr(checked);
}

nc::Task<Result<nc::ConnPtr>> ClientV4::DialContext(const constant::Metadata& metadata) {
  auto user = co_await asio::this_coro::executor;
  Result<nc::ConnPtr> inner = co_await OnExecutor(strand_, DialHere(metadata));
  if (!inner) co_return inner.error();
  auto hop = std::make_shared<HopConn>(*inner, user);
  hop->SetAddrs((*inner)->LocalAddr(), (*inner)->RemoteAddr());
  co_return nc::ConnPtr(hop);
}

nc::Task<Result<std::shared_ptr<ClientV4::Association>>> ClientV4::ListenHere() {
  auto self = shared_from_this();
  Result<std::shared_ptr<quic::QuicStreams>> streams = co_await GetQuicConn();
  if (!streams) co_return streams.error();
  if (!Count(*streams)) co_return kErrTooManyOpenStreams;
  uint32_t id = RandomAssociationIdV4();
  while (associations_.count(id) != 0)
    id = RandomAssociationIdV4();
  auto a = std::make_shared<Association>(self, *streams, id);
  associations_[id] = a;
  co_return a;
}

nc::Task<nc::Addr> ClientV4::LocalAddrOf(std::shared_ptr<Association> a) {
  co_return a->LocalAddr();
}

nc::Task<Result<nc::PacketConnPtr>> ClientV4::ListenPacket() {
  auto user = co_await asio::this_coro::executor;
  Result<std::shared_ptr<Association>> a = co_await OnExecutor(strand_, ListenHere());
  if (!a) co_return a.error();
  // The local address is read on the strand, where the connection lives.
  nc::Addr local = co_await OnExecutor(strand_, LocalAddrOf(*a));
  co_return nc::PacketConnPtr(std::make_shared<HopPacketConn>(*a, user, std::move(local)));
}

}  // namespace tarsel::transport::tuic
