#pragma once
// Port hopping: a packet connection that sends to the server's IP on one port of a list and,
// every interval, moves to a fresh socket and a port drawn anew. The socket used before the last
// hop stays open for one more interval, so late answers to it still arrive. Every datagram
// reads as coming from the server address the connection was made with, and writes ignore
// the address they are given.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"

namespace tarsel::transport::hysteria {

namespace nc = common::net::conn;

// "1000-1002,3000": single ports and inclusive ranges (either order), duplicates kept.
Result<std::vector<uint16_t>> ParsePorts(std::string_view text);

class HopPacketConn final : public nc::PacketConn,
                            public std::enable_shared_from_this<HopPacketConn> {
 public:
  // A fresh socket toward the server.
  using OpenSocket = std::function<nc::Task<Result<nc::PacketConnPtr>>()>;
  static constexpr size_t kQueueLength = 1024;

  // Starts on `first`; runs on its executor.
  static std::shared_ptr<HopPacketConn> New(nc::PacketConnPtr first, OpenSocket open,
                                            nc::Addr server, std::vector<uint16_t> ports,
                                            nc::Clock::duration interval);
  ~HopPacketConn() override;

  nc::Executor get_executor() override { return ex_; }
  nc::Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override;
  Error Close() override;
  nc::Addr LocalAddr() override;
  Error SetReadDeadline(nc::Deadline) override { return {}; }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

  uint64_t Hops() const { return hops_; }

 private:
  HopPacketConn(nc::PacketConnPtr first, OpenSocket open, nc::Addr server,
                std::vector<uint16_t> ports, nc::Clock::duration interval);
  static nc::Task<void> Receive(std::weak_ptr<HopPacketConn> weak, nc::PacketConnPtr socket);
  static nc::Task<void> HopLoop(std::weak_ptr<HopPacketConn> weak, nc::Clock::duration interval);
  nc::Task<void> Hop();
  void DrawPort();

  nc::Executor ex_;
  OpenSocket open_;
  nc::Addr server_;
  std::vector<uint16_t> ports_;
  nc::Clock::duration interval_;
  nc::PacketConnPtr current_;
  nc::PacketConnPtr previous_;
  size_t index_ = 0;
  std::deque<std::pair<std::vector<uint8_t>, nc::Addr>> queue_;
  nc::Waiters readable_;
  bool closed_ = false;
  uint64_t hops_ = 0;
};

}  // namespace tarsel::transport::hysteria
