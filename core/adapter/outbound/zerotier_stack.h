#pragma once
// The user-space IP stack of one applied ZeroTier network configuration: the managed addresses
// and the effective MTU. It lives on a strand of its own; every operation here may be called
// from any thread.
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/strand.hpp>

#include "adapter/outbound/ip_stack_option.h"
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "netstack/stack.h"

namespace tarsel::adapter::outbound {

class ZeroTierStack : public std::enable_shared_from_this<ZeroTierStack> {
 public:
  static Result<std::shared_ptr<ZeroTierStack>> Create(
      common::net::conn::Executor executor, std::vector<boost::asio::ip::address> addresses,
      int mtu, const IPStackOption& option);

  int MTU() const { return mtu_; }
  // Packets the stack-to-node pump reads at once.
  size_t BatchSize() const { return kBatchSize; }
  // Waits for outgoing packets; fails once the stack is closed.
  common::net::conn::Task<Result<size_t>> ReadBatch(std::span<const std::span<uint8_t>> buffers,
                                                    std::span<size_t> sizes);
  // Packets from the network, handed to the stack in one batch.
  Error WriteBatch(std::vector<std::vector<uint8_t>> packets);
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialTcp(boost::asio::ip::address ip,
                                                                      uint16_t port);
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenUdp();
  Error Close();
  bool Closed() const { return closed_.load(); }

 private:
  static constexpr size_t kBatchSize = 32;
  ZeroTierStack(common::net::conn::Executor executor,
                std::vector<boost::asio::ip::address> addresses, int mtu);
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialOnStrand(
      boost::asio::ip::address ip, uint16_t port);
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenOnStrand();

  boost::asio::strand<common::net::conn::Executor> strand_;
  std::vector<boost::asio::ip::address> addresses_;
  int mtu_;
  std::shared_ptr<netstack::Stack> stack_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarsel::adapter::outbound
