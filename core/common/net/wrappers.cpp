#include "common/net/wrappers.h"

#include <boost/asio/ip/address_v4.hpp>

#include "common/net/conn/waiters.h"
#include "common/net/packet/packet.h"

namespace tarsel::common::net {

// Readers that arrive while the response is being read wait here.
struct EarlyConn::Waiting {
  conn::Waiters waiters;
};

EarlyConn::EarlyConn(conn::ConnPtr inner, ResponseFunc response)
    : ForwardingConn(std::move(inner)),
      response_(std::move(response)),
      waiting_(std::make_shared<Waiting>()) {}

conn::Task<Error> EarlyConn::Response() {
  if (done_) co_return err_;
  if (running_) {
    auto waiting = waiting_;
    while (!done_)
      co_await waiting->waiters.Wait();
    co_return err_;
  }
  running_ = true;
  err_ = co_await response_();
  done_ = true;
  waiting_->waiters.Wake();
  co_return err_;
}

conn::Task<conn::IoResult> EarlyConn::Read(std::span<uint8_t> p) {
  if (Error err = co_await Response()) co_return conn::IoResult{0, err};
  co_return co_await inner_->Read(p);
}

conn::Task<Error> EarlyConn::ReadBuffer(buf::Buffer& b) {
  if (Error err = co_await Response()) co_return err;
  co_return co_await inner_->ReadBuffer(b);
}

conn::ConnPtr NewEarlyConn(conn::ConnPtr c, ResponseFunc response) {
  return std::make_shared<EarlyConn>(std::move(c), std::move(response));
}

namespace {

// Awaits `op` with `ref` and the connection held by this frame: a caller may drop the wrapper
// while the call waits, and the owner must outlive the call.
template <class T>
conn::Task<T> Holding([[maybe_unused]] std::shared_ptr<const void> ref,
                      [[maybe_unused]] conn::ConnPtr inner, conn::Task<T> op) {
  T result = co_await std::move(op);
  co_return result;
}

class RefConn final : public conn::ForwardingConn {
 public:
  RefConn(conn::ConnPtr inner, std::shared_ptr<const void> ref)
      : ForwardingConn(std::move(inner)), ref_(std::move(ref)) {}
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    return Holding(ref_, inner_, inner_->Read(p));
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return Holding(ref_, inner_, inner_->Write(p));
  }
  conn::Task<Error> ReadBuffer(buf::Buffer& b) override {
    return Holding(ref_, inner_, inner_->ReadBuffer(b));
  }
  conn::Task<Error> WriteBuffer(buf::Buffer b) override {
    return Holding(ref_, inner_, inner_->WriteBuffer(std::move(b)));
  }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }

 private:
  std::shared_ptr<const void> ref_;
};

class BindPacketConn final : public conn::Conn {
 public:
  BindPacketConn(conn::PacketConnPtr pc, conn::Addr remote)
      : pc_(std::move(pc)), remote_(std::move(remote)) {}
  conn::Executor get_executor() override { return pc_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    conn::ReadFromResult r = co_await pc_->ReadFrom(p);
    co_return conn::IoResult{r.n, std::move(r.err)};
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    return pc_->WriteTo(p, remote_);
  }
  Error Close() override { return pc_->Close(); }
  conn::Addr LocalAddr() override {
    conn::Addr local = pc_->LocalAddr();
    if (local.IsNull()) return conn::Addr::Udp(boost::asio::ip::address_v4::any(), 0);
    return local;
  }
  conn::Addr RemoteAddr() override { return remote_; }
  Error SetDeadline(conn::Deadline t) override { return pc_->SetDeadline(t); }
  Error SetReadDeadline(conn::Deadline t) override { return pc_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return pc_->SetWriteDeadline(t); }
  // A packet connection has no half-close.
  Error CloseWrite() override { return Close(); }

 private:
  conn::PacketConnPtr pc_;
  conn::Addr remote_;
};

}  // namespace

conn::ConnPtr NewRefConn(conn::ConnPtr c, std::shared_ptr<const void> ref) {
  return std::make_shared<RefConn>(std::move(c), std::move(ref));
}

conn::ConnPtr NewBindPacketConn(conn::PacketConnPtr pc, conn::Addr remote) {
  return std::make_shared<BindPacketConn>(packet::NewEnhancePacketConn(std::move(pc)),
                                          std::move(remote));
}

}  // namespace tarsel::common::net
