#include "adapter/outbound/nop_conn.h"

#include "common/net/conn/waiters.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;

namespace {

// Reads and writes end at once.
class nopConn : public nc::Conn {
 public:
  explicit nopConn(nc::Executor ex) : ex_(std::move(ex)) {}
  nc::Executor get_executor() override { return ex_; }
  Task<nc::IoResult> Read(std::span<uint8_t>) override { co_return nc::IoResult{0, nc::kEOF}; }
  Task<nc::IoResult> Write(std::span<const uint8_t>) override {
    co_return nc::IoResult{0, nc::kEOF};
  }
  Task<Error> ReadBuffer(common::buf::Buffer&) override { co_return nc::kEOF; }
  Task<Error> WriteBuffer(common::buf::Buffer) override { co_return nc::kEOF; }
  Error Close() override { return {}; }
  Error CloseWrite() override { return {}; }
  nc::Addr LocalAddr() override { return {}; }
  nc::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(nc::Deadline) override { return {}; }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

 private:
  nc::Executor ex_;
};

// Reads deliver nothing until the wait is over, then end; writes fail at once. The relay
// copies with plain reads, so both read forms hold the client for the whole wait.
class dropConn final : public nopConn {
 public:
  dropConn(nc::Executor ex, DropWait wait) : nopConn(std::move(ex)), wait_(std::move(wait)) {}
  Task<nc::IoResult> Read(std::span<uint8_t>) override {
    co_await Hold();
    co_return nc::IoResult{0, nc::kEOF};
  }
  Task<Error> ReadBuffer(common::buf::Buffer&) override {
    co_await Hold();
    co_return nc::kEOF;
  }
  Error Close() override {
    closed_ = true;
    closedSignal_.Wake();
    return {};
  }

 private:
  Task<void> Hold() {
    if (closed_) co_return;
    if (wait_) {
      co_await wait_(closedSignal_, kDropWait);
    } else {
      co_await closedSignal_.Wait(nc::Clock::now() + kDropWait);
    }
  }

  DropWait wait_;
  bool closed_ = false;
  nc::Waiters closedSignal_;
};

// Discards every packet; reads end at once.
class nopPacketConn final : public nc::PacketConn {
 public:
  explicit nopPacketConn(nc::Executor ex) : ex_(std::move(ex)) {}
  nc::Executor get_executor() override { return ex_; }
  Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t>) override {
    co_return nc::ReadFromResult{0, {}, nc::kEOF};
  }
  Task<nc::PacketRead> WaitReadFrom() override { co_return nc::PacketRead{{}, {}, nc::kEOF}; }
  Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr&) override {
    co_return nc::IoResult{p.size(), {}};
  }
  Error Close() override { return {}; }
  nc::Addr LocalAddr() override { return nc::Addr::Udp(boost::asio::ip::address_v4::any(), 0); }
  Error SetReadDeadline(nc::Deadline) override { return {}; }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

 private:
  nc::Executor ex_;
};

}  // namespace

nc::ConnPtr NewNopConn(nc::Executor ex) {
  return std::make_shared<nopConn>(std::move(ex));
}

nc::ConnPtr NewDropConn(nc::Executor ex, DropWait wait) {
  return std::make_shared<dropConn>(std::move(ex), std::move(wait));
}

nc::PacketConnPtr NewNopPacketConn(nc::Executor ex) {
  return std::make_shared<nopPacketConn>(std::move(ex));
}

}  // namespace tarsel::adapter::outbound
