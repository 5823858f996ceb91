#pragma once
// Deadline wrappers for connections whose reads cannot be interrupted by a deadline (protocol
// layers that wait inside their own code).
//
// Without a read deadline the wrapper reads the inner connection directly and is replaceable,
// so the relay goes past it. With one, the wrapper reads in a background coroutine and lets the
// caller wait for that result or the deadline, whichever comes first; a result that arrives
// after the deadline is kept and handed to the next read, so no byte is lost. If a deadline is
// set while a direct read is already waiting, the wrapper hands the deadline to the inner
// connection and passes everything through from then on.
#include <memory>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::deadline {

class Conn final : public conn::Conn {
 public:
  explicit Conn(conn::ConnPtr inner);
  ~Conn() override;

  conn::Executor get_executor() override;
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  conn::Task<Error> WriteBuffer(buf::Buffer b) override;
  Error Close() override;
  conn::Addr LocalAddr() override;
  conn::Addr RemoteAddr() override;
  Error SetDeadline(conn::Deadline t) override;
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

  conn::Conn* Upstream() override;
  bool ReaderReplaceable() override;
  bool WriterReplaceable() override { return true; }

 private:
  struct State;
  std::shared_ptr<State> s_;
};

class NetPacketConn final : public conn::PacketConn {
 public:
  explicit NetPacketConn(conn::PacketConnPtr inner);
  ~NetPacketConn() override;

  conn::Executor get_executor() override;
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;
  Error Close() override;
  conn::Addr LocalAddr() override;
  Error SetDeadline(conn::Deadline t) override;
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

  conn::PacketConn* Upstream() override;
  bool ReaderReplaceable() override;
  bool WriterReplaceable() override { return true; }
  // The wrapper handles read deadlines itself.
  bool NeedAdditionalReadDeadline() const { return false; }

 private:
  struct State;
  std::shared_ptr<State> s_;
};

std::shared_ptr<Conn> NewConn(conn::ConnPtr inner);
bool IsConn(const conn::Conn* c);
std::shared_ptr<NetPacketConn> NewNetPacketConn(conn::PacketConnPtr inner);

}  // namespace tarsel::common::net::deadline
