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

#include "common/net/conn/layer_conn.h"

namespace tarsel::common::net::deadline {

// Closing, the addresses, the other deadlines and the upstream go to the inner connection.
class Conn final : public conn::LayerConn {
 public:
  explicit Conn(conn::ConnPtr inner);
  ~Conn() override;

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  conn::Task<Error> WriteBuffer(buf::Buffer b) override;
  Error SetReadDeadline(conn::Deadline t) override;

  bool ReaderReplaceable() override;
  bool WriterReplaceable() override { return true; }

 private:
  struct State;
  std::shared_ptr<State> s_;
};

class NetPacketConn final : public conn::LayerPacketConn {
 public:
  explicit NetPacketConn(conn::PacketConnPtr inner);
  ~NetPacketConn() override;

  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::PacketRead> WaitReadFrom() override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;
  Error SetReadDeadline(conn::Deadline t) override;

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
