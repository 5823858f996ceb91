#include "common/net/packet/packet.h"

#include "common/net/conn/waiters.h"

namespace tarsel::common::net::packet {
namespace {

// Passes everything to the wrapped connection.
class PassThrough : public conn::PacketConn {
 public:
  explicit PassThrough(conn::PacketConnPtr pc) : pc_(std::move(pc)) {}
  conn::Executor get_executor() override { return pc_->get_executor(); }
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    return pc_->ReadFrom(p);
  }
  conn::Task<conn::PacketRead> WaitReadFrom() override { return pc_->WaitReadFrom(); }
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& a) override {
    return pc_->WriteTo(p, a);
  }
  Error Close() override { return pc_->Close(); }
  conn::Addr LocalAddr() override { return pc_->LocalAddr(); }
  Error SetDeadline(conn::Deadline t) override { return pc_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return pc_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return pc_->SetWriteDeadline(t); }
  conn::PacketConn* Upstream() override { return pc_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }

 protected:
  conn::PacketConnPtr pc_;
};

class RefPacketConn final : public PassThrough {
 public:
  RefPacketConn(conn::PacketConnPtr pc, std::shared_ptr<const void> ref)
      : PassThrough(std::move(pc)), ref_(std::move(ref)) {}

 private:
  std::shared_ptr<const void> ref_;
};

class ThreadSafePacketConn final : public PassThrough {
 public:
  using PassThrough::PassThrough;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& a) override {
    co_await access_.Lock();
    conn::IoResult r = co_await pc_->WriteTo(p, a);
    access_.Unlock();
    co_return r;
  }
  // Writes must come through the lock.
  bool WriterReplaceable() override { return false; }

 private:
  conn::AsyncMutex access_;
};

}  // namespace

conn::PacketConnPtr NewEnhancePacketConn(conn::PacketConnPtr pc) {
  return pc;
}

conn::PacketConnPtr NewRefPacketConn(conn::PacketConnPtr pc, std::shared_ptr<const void> ref) {
  return std::make_shared<RefPacketConn>(std::move(pc), std::move(ref));
}

conn::PacketConnPtr NewThreadSafePacketConn(conn::PacketConnPtr pc) {
  return std::make_shared<ThreadSafePacketConn>(std::move(pc));
}

}  // namespace tarsel::common::net::packet
