#pragma once
// Conn: one tunnel stream (one gRPC call) as an engine connection, client or server side.
// Every Write is one message; reads give the payloads in order.
//
// A passed deadline fails reads and writes with kTimeout and leaves the call open. With a read
// deadline set, the message bytes are read in the background and the result kept for the next
// Read, so none is lost (the tunnel wakes a peek with "deadline now" and reads on). What is
// already waiting on the call itself (a read started without a deadline, a write half sent)
// cannot be interrupted without breaking the message stream: when its deadline passes, the call
// is closed instead.
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "common/net/deadline/pipe_deadline.h"
#include "transport/gun/frame.h"

namespace tarsel::transport::gun {

class Conn : public common::net::conn::Conn, public std::enable_shared_from_this<Conn> {
 public:
  explicit Conn(common::net::conn::Executor executor);
  ~Conn() override;

  // Waits until the call started; its failure, if it failed.
  common::net::conn::Task<Error> Init();

  common::net::conn::Executor get_executor() override { return executor_; }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  // Reports the whole length on success and 0 with the error on failure.
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  // Puts the message header into the buffer's front room (FrontHeadroom bytes) without copying
  // the payload.
  common::net::conn::Task<Error> WriteBuffer(common::buf::Buffer b) override;
  size_t FrontHeadroom() const { return kMaxHeader; }
  Error Close() override;
  common::net::conn::Addr LocalAddr() override { return local_; }
  common::net::conn::Addr RemoteAddr() override { return remote_; }
  Error SetDeadline(common::net::conn::Deadline t) override;
  Error SetReadDeadline(common::net::conn::Deadline t) override;
  Error SetWriteDeadline(common::net::conn::Deadline t) override;

  // Run by the first Close.
  void OnClose(std::function<void()> f) { on_close_ = std::move(f); }

 protected:
  // The halves: the downstream once started, writing one whole message, closing both ways.
  virtual std::shared_ptr<component::http2::BodyReader> Source() = 0;
  virtual common::net::conn::Task<common::net::conn::IoResult> SendMessage(
      std::span<const uint8_t> message) = 0;
  virtual Error CloseHalves() = 0;

  // The half tells that the call started (err empty) or failed.
  void Started(const Error& err);
  // Writes may go before the call started (the request body flows before the answer).
  virtual bool CanWriteBeforeStart() const { return false; }
  bool IsClosed() const { return closed_; }
  bool IsStarted() const { return started_; }
  common::net::conn::Waiters& StateChanged() { return state_changed_; }

  common::net::conn::Addr local_;
  common::net::conn::Addr remote_;

 private:
  // What a background read needs; it holds no reference to the connection, so dropping the
  // connection still resets the call and ends that read.
  struct ReadState;

  common::net::conn::Task<common::net::conn::IoResult> SendFramed(std::span<const uint8_t> message);
  // Arms `timer` to close the call at t if a read or write is then still stuck on it.
  void CloseIfStuckAt(std::unique_ptr<boost::asio::steady_timer>& timer,
                      common::net::conn::Deadline t);
  void CloseIfStuck();

  common::net::conn::Executor executor_;
  std::shared_ptr<ReadState> read_;
  bool started_ = false;
  Error init_err_;
  bool closed_ = false;
  std::function<void()> on_close_;
  common::net::deadline::PipeDeadline write_deadline_;
  int writes_waiting_ = 0;
  std::unique_ptr<boost::asio::steady_timer> read_timer_;
  std::unique_ptr<boost::asio::steady_timer> write_timer_;
  common::net::conn::Waiters state_changed_;
};

// "/" + name + "/Tun", or the name itself when it starts with "/".
std::string ServiceNameToPath(const std::string& name);

}  // namespace tarsel::transport::gun
