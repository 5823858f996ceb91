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

  // Lets the kernel put a run of datagrams from one peer into one slot (UDP GRO), one
  // system call and one trip through the stack for all of them; `SegmentSize` tells where to
  // cut a slot. False where the system cannot. Once on, only `Receive` fills the slots (a
  // receive by other means cannot learn the cut).
  bool EnableCoalescing(boost::asio::ip::udp::socket& socket);
  bool coalescing() const { return coalescing_; }

  // Slot `i` for a receive of one datagram by other means; `Filled` records its size.
  boost::asio::mutable_buffer Slot(size_t i) { return {buffer_.get() + i * kSlotSize, kSlotSize}; }
  boost::asio::ip::udp::endpoint& Peer(size_t i) { return peers_[i]; }
  void Filled(size_t i, size_t size) {
    sizes_[i] = size;
    segments_[i] = 0;
  }

  // Slot i whole: one datagram or, coalesced, several of `SegmentSize(i)` bytes each (the
  // last may be shorter).
  std::span<const uint8_t> Data(size_t i) const;
  size_t SegmentSize(size_t i) const { return segments_[i] ? segments_[i] : sizes_[i]; }
  const boost::asio::ip::udp::endpoint& Peer(size_t i) const { return peers_[i]; }

 private:
  struct Native;
  std::unique_ptr<Native> native_;
  // Pages of the slots are only touched as far as datagrams fill them.
  std::unique_ptr<uint8_t[]> buffer_;
  std::vector<size_t> sizes_;
  std::vector<size_t> segments_;  // 0: the slot holds one datagram
  std::vector<boost::asio::ip::udp::endpoint> peers_;
  bool coalescing_ = false;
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

  // Lets `Send` hand the kernel each run of equal-size datagrams to one peer as one buffer
  // that it cuts (UDP GSO): one trip through the stack instead of one per datagram. False
  // where the system cannot; when the kernel refuses such a send later (a device without
  // checksum offload, a path MTU below the datagrams), the batch goes out datagram by
  // datagram and segmentation stays off.
  bool EnableSegmentation(boost::asio::ip::udp::socket& socket);
  bool segmenting() const { return segmenting_; }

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
  // From item `first` on; each sets `blocked` when the socket's buffer is full. The segmented
  // one stops early, without `blocked`, when the kernel turned segmentation down.
  size_t SendEach(boost::asio::ip::udp::socket& socket, size_t first, bool& blocked);
  size_t SendSegmented(boost::asio::ip::udp::socket& socket, bool& blocked);

  struct Native;
  std::unique_ptr<Native> native_;
  std::vector<Item> items_;  // the first `count_` are waiting
  size_t count_ = 0;
  bool segmenting_ = false;
};

}  // namespace tarsel::dns
