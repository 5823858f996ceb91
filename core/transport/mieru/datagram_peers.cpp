#include "transport/mieru/datagram_peers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cstring>

namespace tarsel::transport::mieru {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

constexpr size_t kDatagramBuffer = 65536;

}  // namespace

// One client address as a connection: reads give its datagrams, writes answer it.
class DatagramPeers::Peer final : public conn::Conn, public std::enable_shared_from_this<Peer> {
 public:
  Peer(std::weak_ptr<DatagramPeers> peers, conn::PacketConnPtr socket, conn::Addr remote)
      : peers_(std::move(peers)),
        socket_(std::move(socket)),
        remote_(std::move(remote)),
        wake_(socket_->get_executor()) {}

  void Deliver(std::span<const uint8_t> datagram) {
    heard_ = conn::Clock::now();
    if (closed_ || queued_ + datagram.size() > kPeerQueueBytes) return;
    queue_.emplace_back(datagram.begin(), datagram.end());
    queued_ += datagram.size();
    wake_.Wake();
  }
  conn::Clock::time_point Heard() const { return heard_; }
  // From the table: the socket goes away.
  void End() {
    closed_ = true;
    wake_.Wake();
  }

  conn::Executor get_executor() override { return socket_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    for (;;) {
      if (!queue_.empty()) {
        const std::vector<uint8_t> d = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= d.size();
        const size_t n = std::min(p.size(), d.size());
        std::memcpy(p.data(), d.data(), n);
        co_return conn::IoResult{n, {}};
      }
      if (closed_) co_return conn::IoResult{0, conn::kClosed};
      if (deadline_ != conn::kNoDeadline && conn::Clock::now() >= deadline_)
        co_return conn::IoResult{0, conn::kTimeout};
      co_await wake_.Wait(deadline_);
    }
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    if (closed_) co_return conn::IoResult{0, conn::kClosed};
    conn::IoResult w = co_await socket_->WriteTo(p, remote_);
    co_return w;
  }
  Error Close() override {
    asio::post(socket_->get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->End();
      if (auto peers = self->peers_.lock()) {
        auto it = peers->peers_.find(self->remote_.String());
        if (it != peers->peers_.end() && it->second == self) peers->peers_.erase(it);
      }
    });
    return {};
  }
  conn::Addr LocalAddr() override { return socket_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return remote_; }
  Error SetReadDeadline(conn::Deadline t) override {
    asio::post(socket_->get_executor(), [self = shared_from_this(), t] {
      self->deadline_ = t;
      self->wake_.Wake();
    });
    return {};
  }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  std::weak_ptr<DatagramPeers> peers_;
  conn::PacketConnPtr socket_;
  conn::Addr remote_;
  Wakeup wake_;
  std::deque<std::vector<uint8_t>> queue_;
  size_t queued_ = 0;  // bytes in queue_
  conn::Clock::time_point heard_ = conn::Clock::now();
  conn::Deadline deadline_ = conn::kNoDeadline;
  bool closed_ = false;
};

DatagramPeers::DatagramPeers(conn::PacketConnPtr socket, OnPeer on_peer)
    : socket_(std::move(socket)),
      on_peer_(std::move(on_peer)),
      local_(socket_->LocalAddr()),
      sweep_(socket_->get_executor()) {}

void DatagramPeers::Start() {
  asio::co_spawn(
      socket_->get_executor(), [self = shared_from_this()] { return self->ReadLoop(); },
      asio::detached);
  ArmSweep();
}

void DatagramPeers::Close() {
  asio::post(socket_->get_executor(), [self = shared_from_this()] { self->CloseHere(); });
}

conn::Task<void> DatagramPeers::ReadLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> buf(kDatagramBuffer);
  int failures = 0;
  while (!closed_) {
    conn::ReadFromResult r = co_await socket_->ReadFrom(buf);
    if (closed_) break;
    // A refused send of an earlier answer comes back as an error of a read: go on, unless the
    // socket fails for good.
    if (r.err) {
      if (Is(r.err, conn::kClosed) || ++failures > 100) break;
      continue;
    }
    failures = 0;
    const std::string key = r.addr.String();
    auto found = peers_.find(key);
    const bool fresh = found == peers_.end();
    if (fresh && peers_.size() >= kMaxPeers) continue;
    if (fresh)
      found = peers_.emplace(key, std::make_shared<Peer>(weak_from_this(), socket_, r.addr)).first;
    auto p = found->second;
    p->Deliver(std::span(buf).first(r.n));
    if (fresh) on_peer_(p);
  }
  CloseHere();
}

void DatagramPeers::ArmSweep() {
  sweep_.expires_after(std::chrono::seconds(30));
  sweep_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->Sweep();
  });
}

void DatagramPeers::Sweep() {
  if (closed_) return;
  const auto now = conn::Clock::now();
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (now - it->second->Heard() < kPeerIdle) {
      ++it;
      continue;
    }
    it->second->End();
    it = peers_.erase(it);
  }
  ArmSweep();
}

void DatagramPeers::CloseHere() {
  if (std::exchange(closed_, true)) return;
  sweep_.cancel();
  socket_->Close();
  auto peers = std::move(peers_);
  peers_.clear();
  for (auto& [key, peer] : peers)
    peer->End();
}

}  // namespace tarsel::transport::mieru
