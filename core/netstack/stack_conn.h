#pragma once
// A TCP connection of the stack as the engine's stream: reads drain the receive buffer (and so
// reopen the peer's window), writes fill the send buffer and wait while it is full. A copy into
// a plain TCP socket takes the received bytes straight from the receive buffer, or at the end of
// a batch from the packets they came in (WriteTo).
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/copy.h"
#include "netstack/handler.h"
#include "netstack/tcp_connection.h"

namespace tarsel::common::net::conn {
class TcpConn;
}

namespace tarsel::netstack {

class Stack;

// The stack's record of one connection, shared with its stream.
struct TcpEntry {
  TcpEntry(common::net::conn::Executor strand, Endpoint source, Endpoint destination)
      : source(source),
        destination(destination),
        protocol_timer(strand),
        read_wake(strand),
        write_wake(strand) {}

  std::unique_ptr<TcpConnection> tcp;
  Endpoint source;
  Endpoint destination;
  boost::asio::steady_timer protocol_timer;
  std::optional<TcpConnection::Clock::time_point> armed_for;
  // Cancelled to wake a waiting reader or writer.
  boost::asio::steady_timer read_wake;
  boost::asio::steady_timer write_wake;
  // Runs at the end of a batch of received packets that left bytes to read, while they are
  // still held in the packets (TcpConnection::EndBatch): a copy into a socket sends them from
  // there.
  std::function<void()> on_batch_end;
  bool announced = false;
  // Counted among the connections of the stack's group (StackGroup); `passed`: opened by a
  // packet another member passed on.
  bool grouped = false;
  bool passed = false;
  // Listed among the connections a batch of received packets changed.
  bool touched = false;
};

class StackConn : public common::net::conn::Conn, public common::net::conn::StreamMover {
 public:
  StackConn(std::shared_ptr<Stack> stack, std::shared_ptr<TcpEntry> entry);
  ~StackConn() override;

  common::net::conn::Executor get_executor() override;
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override;
  common::net::conn::Addr LocalAddr() override;
  common::net::conn::Addr RemoteAddr() override;
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline t) override;

  common::net::conn::Task<common::net::conn::CopyResult> WriteTo(
      common::net::conn::Conn& dst, common::net::conn::ByteCounter& moved) override;
  common::net::conn::Task<common::net::conn::CopyResult> ReadFrom(
      common::net::conn::Conn& src, common::net::conn::ByteCounter& moved) override;

 private:
  Error Failure() const;
  // Waits for received bytes: none when they are there, else the end of the stream (kEOF), the
  // connection's failure or the read deadline.
  common::net::conn::Task<Error> WaitReadable();
  // WriteTo into a TCP socket: sends from the receive buffer itself, and at the end of each
  // batch from its packets, one system call for all that is there.
  common::net::conn::Task<common::net::conn::CopyResult> SendTo(
      common::net::conn::TcpConn& dst, common::net::conn::ByteCounter& moved);

  std::shared_ptr<Stack> stack_;
  std::shared_ptr<TcpEntry> entry_;
  common::net::conn::Deadline read_deadline_ = common::net::conn::kNoDeadline;
  common::net::conn::Deadline write_deadline_ = common::net::conn::kNoDeadline;
  bool closed_ = false;
};

}  // namespace tarsel::netstack
