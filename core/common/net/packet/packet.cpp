#include "common/net/packet/packet.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::common::net::packet {
namespace {

namespace asio = boost::asio;

// Awaits `op` with `ref` and the connection held by this frame: a caller may drop the wrapper
// while the call waits, and the owner must outlive the call.
template <class T>
conn::Task<T> Holding([[maybe_unused]] std::shared_ptr<const void> ref,
                      [[maybe_unused]] conn::PacketConnPtr pc, conn::Task<T> op) {
  T result = co_await std::move(op);
  co_return result;
}

class RefPacketConn final : public PassThrough {
 public:
  RefPacketConn(conn::PacketConnPtr pc, std::shared_ptr<const void> ref)
      : PassThrough(std::move(pc)), ref_(std::move(ref)) {}

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    return Holding(ref_, inner_, inner_->ReadFrom(p));
  }
  conn::Task<conn::PacketRead> WaitReadFrom() override {
    return Holding(ref_, inner_, inner_->WaitReadFrom());
  }
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& a) override {
    return Holding(ref_, inner_, inner_->WriteTo(p, a));
  }

 private:
  std::shared_ptr<const void> ref_;
};

// A lock that a write holds while it waits, taken by coroutines on any executor or thread: a
// one-slot channel, full while the lock is held (the channel does the cross-thread hand-over).
class WriteLock {
 public:
  explicit WriteLock(const conn::Executor& ex) : slot_(ex, 1) {}
  conn::Task<void> Lock() {
    const boost::system::error_code none;
    co_await slot_.async_send(none, asio::as_tuple(asio::use_awaitable));
  }
  void Unlock() {
    slot_.try_receive([](boost::system::error_code) {});
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

class ThreadSafePacketConn final : public PassThrough {
 public:
  explicit ThreadSafePacketConn(conn::PacketConnPtr pc)
      : PassThrough(std::move(pc)), access_(std::make_shared<WriteLock>(inner_->get_executor())) {}

  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& a) override {
    // Held by this frame: the wrapper may be dropped while a writer waits for the lock.
    std::shared_ptr<WriteLock> access = access_;
    conn::PacketConnPtr pc = inner_;
    co_await access->Lock();
    conn::IoResult r = co_await pc->WriteTo(p, a);
    access->Unlock();
    co_return r;
  }
  bool WriterReplaceable() override { return false; }

 private:
  std::shared_ptr<WriteLock> access_;
};

}  // namespace

conn::PacketConnPtr NewEnhancePacketConn(conn::PacketConnPtr pc) {
  return pc;
}

conn::PacketConnPtr NewRefPacketConn(conn::PacketConnPtr pc, std::shared_ptr<const void> ref) {
  return std::make_shared<RefPacketConn>(NewEnhancePacketConn(std::move(pc)), std::move(ref));
}

conn::PacketConnPtr NewThreadSafePacketConn(conn::PacketConnPtr pc) {
  return std::make_shared<ThreadSafePacketConn>(NewEnhancePacketConn(std::move(pc)));
}

}  // namespace tarsel::common::net::packet
