#pragma once
// The packet connection of the inner listener: what its user writes goes to the tunnel as one
// flow's datagrams; the flow's replies queue up (128 at most, later ones are dropped) until
// the user reads them.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/buf/buffer.h"
#include "common/net/conn/packet_conn.h"
#include "constant/tunnel.h"

namespace tarsel::listener::inner {

namespace conn = common::net::conn;

// A reply longer than the reader's bytes: the rest of it is lost.
extern const Error ErrShortBuffer;  // "short buffer"

class innerUDPPacketConn final : public conn::PacketConn,
                                 public std::enable_shared_from_this<innerUDPPacketConn> {
 public:
  static constexpr size_t kReadQueue = 128;

  innerUDPPacketConn(conn::Executor ex, std::shared_ptr<constant::Tunnel> tunnel,
                     std::string network, std::string proxy, uint64_t number);

  conn::Executor get_executor() override { return ex_; }
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override;
  Error Close() override;
  conn::Addr LocalAddr() override { return localAddr_; }
  Error SetReadDeadline(conn::Deadline t) override;
  Error SetWriteDeadline(conn::Deadline t) override;

  // A reply from the tunnel, from any executor.
  Result<size_t> writeBack(std::span<const uint8_t> data, const conn::Addr& from);

 private:
  struct Datagram {
    common::buf::Buffer data;
    conn::Addr addr;
  };
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                     std::shared_ptr<Datagram>)>;

  conn::Executor ex_;
  std::shared_ptr<constant::Tunnel> tunnel_;
  std::string proxy_;
  conn::Addr localAddr_;
  Channel readChan_;
  std::mutex mu_;  // guards closed_ and the queuing of replies
  bool closed_ = false;
  std::atomic<bool> closed_flag_{false};
  conn::Deadline readDeadline_ = conn::kNoDeadline;
  conn::Deadline writeDeadline_ = conn::kNoDeadline;
  boost::asio::steady_timer* readTimer_ = nullptr;  // the wait of a ReadFrom in progress
};

}  // namespace tarsel::listener::inner
