#include "dns/udp_batch.h"

#ifdef __linux__
#include <sys/socket.h>

#include <array>
#endif
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarsel::dns {

namespace asio = boost::asio;
using asio::ip::udp;

#ifdef __linux__

namespace {

// A failure that only means "nothing more right now".
bool Transient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

}  // namespace

struct UdpReceiveBatch::Native {
  std::array<mmsghdr, kSlots> headers{};
  std::array<iovec, kSlots> iov{};
  std::array<sockaddr_storage, kSlots> addresses{};
};

struct UdpSendBatch::Native {
  std::vector<mmsghdr> headers;
  std::vector<iovec> iov;
};

#else

struct UdpReceiveBatch::Native {};
struct UdpSendBatch::Native {};

#endif

UdpReceiveBatch::UdpReceiveBatch()
    : native_(std::make_unique<Native>()),
      buffer_(new uint8_t[kSlots * kSlotSize]),
      sizes_(kSlots),
      peers_(kSlots) {}

UdpReceiveBatch::~UdpReceiveBatch() = default;

std::span<const uint8_t> UdpReceiveBatch::Data(size_t i) const {
  return {buffer_.get() + i * kSlotSize, sizes_[i]};
}

#ifdef __linux__

size_t UdpReceiveBatch::Receive(udp::socket& socket, boost::system::error_code& ec, size_t first) {
  ec.clear();
  if (first >= kSlots) return 0;
  Native& n = *native_;
  for (size_t i = first; i < kSlots; ++i) {
    n.iov[i] = {buffer_.get() + i * kSlotSize, kSlotSize};
    n.headers[i] = {};
    n.headers[i].msg_hdr.msg_name = &n.addresses[i];
    n.headers[i].msg_hdr.msg_namelen = sizeof n.addresses[i];
    n.headers[i].msg_hdr.msg_iov = &n.iov[i];
    n.headers[i].msg_hdr.msg_iovlen = 1;
  }
  int got = ::recvmmsg(socket.native_handle(), n.headers.data() + first,
                       static_cast<unsigned>(kSlots - first), MSG_DONTWAIT, nullptr);
  if (got < 0) {
    if (!Transient(errno)) ec.assign(errno, boost::system::system_category());
    return 0;
  }
  for (size_t i = first; i < first + static_cast<size_t>(got); ++i) {
    sizes_[i] = n.headers[i].msg_len;
    const socklen_t length = n.headers[i].msg_hdr.msg_namelen;
    udp::endpoint& peer = peers_[i];
    std::memcpy(peer.data(), &n.addresses[i], std::min<size_t>(length, peer.capacity()));
    peer.resize(std::min<size_t>(length, peer.capacity()));
  }
  return static_cast<size_t>(got);
}

void UdpSendBatch::Send(udp::socket& socket) {
  Native& n = *native_;
  n.headers.resize(count_);
  n.iov.resize(count_);
  for (size_t i = 0; i < count_; ++i) {
    n.iov[i] = {items_[i].data.data(), items_[i].data.size()};
    n.headers[i] = {};
    n.headers[i].msg_hdr.msg_name = items_[i].peer.data();
    n.headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(items_[i].peer.size());
    n.headers[i].msg_hdr.msg_iov = &n.iov[i];
    n.headers[i].msg_hdr.msg_iovlen = 1;
  }
  size_t done = 0;
  while (done < count_) {
    int sent = ::sendmmsg(socket.native_handle(), n.headers.data() + done,
                          static_cast<unsigned>(count_ - done), MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      ++done;  // refused for good: lost like any datagram
    }
  }
  Forget(done);
}

#else

size_t UdpReceiveBatch::Receive(udp::socket& socket, boost::system::error_code& ec, size_t first) {
  ec.clear();
  if (first >= kSlots) return 0;
  sizes_[first] = socket.receive_from(Slot(first), peers_[first], 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again ||
      ec == asio::error::interrupted) {
    ec.clear();
    return 0;
  }
  return ec ? 0 : 1;
}

void UdpSendBatch::Send(udp::socket& socket) {
  size_t done = 0;
  for (; done < count_; ++done) {
    boost::system::error_code ec;
    socket.send_to(asio::buffer(items_[done].data), items_[done].peer, 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
  }
  Forget(done);
}

#endif

UdpSendBatch::UdpSendBatch() : native_(std::make_unique<Native>()) {}

UdpSendBatch::~UdpSendBatch() = default;

std::vector<uint8_t>& UdpSendBatch::Add(const udp::endpoint& peer) {
  if (count_ == items_.size()) items_.emplace_back();
  Item& item = items_[count_++];
  item.data.clear();
  item.peer = peer;
  return item.data;
}

void UdpSendBatch::Forget(size_t sent) {
  // The buffers of the sent answers move behind the waiting ones, to be used again.
  std::rotate(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(sent),
              items_.begin() + static_cast<std::ptrdiff_t>(count_));
  count_ -= sent;
}

}  // namespace tarsel::dns
