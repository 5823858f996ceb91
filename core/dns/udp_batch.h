#pragma once
// Datagrams of a UDP socket taken and sent several at a time. On Linux one system call moves
// a whole batch (recvmmsg, sendmmsg), which matters for a DNS listener: a cached answer costs
// far less than the two system calls of a receive and a send. Elsewhere a batch holds one
// datagram at a time.
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarsel::dns {

// Received datagrams: up to `kSlots` at a time, each up to 65535 bytes.
class UdpReceiveBatch {
 public:
  static constexpr size_t kSlots = 32;
  static constexpr size_t kSlotSize = 65535;

  UdpReceiveBatch();
  ~UdpReceiveBatch();
  UdpReceiveBatch(const UdpReceiveBatch&) = delete;
  UdpReceiveBatch& operator=(const UdpReceiveBatch&) = delete;

  // Takes the datagrams queued on the socket into the slots from `first` on, without
  // waiting; gives how many came. 0 when none is queued; `ec` is set when the socket failed.
  size_t Receive(boost::asio::ip::udp::socket& socket, boost::system::error_code& ec,
                 size_t first = 0);

  // Slot `i` for a receive of one datagram by other means; `Filled` records its size.
  boost::asio::mutable_buffer Slot(size_t i) { return {buffer_.get() + i * kSlotSize, kSlotSize}; }
  boost::asio::ip::udp::endpoint& Peer(size_t i) { return peers_[i]; }
  void Filled(size_t i, size_t size) { sizes_[i] = size; }

  std::span<const uint8_t> Data(size_t i) const;
  const boost::asio::ip::udp::endpoint& Peer(size_t i) const { return peers_[i]; }

 private:
  struct Native;
  std::unique_ptr<Native> native_;
  // Pages of the slots are only touched as far as datagrams fill them.
  std::unique_ptr<uint8_t[]> buffer_;
  std::vector<size_t> sizes_;
  std::vector<boost::asio::ip::udp::endpoint> peers_;
};

// Answers waiting to go out together. The buffers of answers sent are kept for the next ones,
// so that a steady flow of answers allocates nothing.
class UdpSendBatch {
 public:
  UdpSendBatch();
  ~UdpSendBatch();
  UdpSendBatch(const UdpSendBatch&) = delete;
  UdpSendBatch& operator=(const UdpSendBatch&) = delete;

  // An empty buffer for one more answer to `peer`.
  std::vector<uint8_t>& Add(const boost::asio::ip::udp::endpoint& peer);
  // Takes back the answer last added (it came to nothing).
  void DropLast() { --count_; }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  // Sends what the socket takes without waiting and drops those it refuses for good; what
  // stays (a full send buffer) is left in the batch, in order, for the caller to wait for.
  void Send(boost::asio::ip::udp::socket& socket);

  struct Item {
    std::vector<uint8_t> data;
    boost::asio::ip::udp::endpoint peer;
  };
  std::span<Item> items() { return {items_.data(), count_}; }
  void Clear() { count_ = 0; }

 private:
  void Forget(size_t sent);

  struct Native;
  std::unique_ptr<Native> native_;
  std::vector<Item> items_;  // the first `count_` are waiting
  size_t count_ = 0;
};

}  // namespace tarsel::dns
