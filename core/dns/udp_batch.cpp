#include "dns/udp_batch.h"

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/udp.h>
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

#ifndef SOL_UDP
#define SOL_UDP 17
#endif
#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

// A failure that only means "nothing more right now".
bool Transient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// The kernel cuts at most this many datagrams out of one buffer, of at most this many bytes.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 65000;

}  // namespace

struct UdpReceiveBatch::Native {
  using Control = std::array<char, CMSG_SPACE(sizeof(int))>;
  std::array<mmsghdr, kSlots> headers{};
  std::array<iovec, kSlots> iov{};
  std::array<sockaddr_storage, kSlots> addresses{};
  std::array<Control, kSlots> control{};
};

struct UdpSendBatch::Native {
  using Control = std::array<char, CMSG_SPACE(sizeof(uint16_t))>;
  std::vector<mmsghdr> headers;
  std::vector<iovec> iov;
  std::vector<Control> control;
  std::vector<size_t> run;  // datagrams in each header
};

#else

struct UdpReceiveBatch::Native {};
struct UdpSendBatch::Native {};

#endif

UdpReceiveBatch::UdpReceiveBatch()
    : native_(std::make_unique<Native>()),
      buffer_(new uint8_t[kSlots * kSlotSize]),
      sizes_(kSlots),
      segments_(kSlots),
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
    if (coalescing_) {
      n.headers[i].msg_hdr.msg_control = n.control[i].data();
      n.headers[i].msg_hdr.msg_controllen = n.control[i].size();
    }
  }
  int got = ::recvmmsg(socket.native_handle(), n.headers.data() + first,
                       static_cast<unsigned>(kSlots - first), MSG_DONTWAIT, nullptr);
  if (got < 0) {
    if (!Transient(errno)) ec.assign(errno, boost::system::system_category());
    return 0;
  }
  for (size_t i = first; i < first + static_cast<size_t>(got); ++i) {
    sizes_[i] = n.headers[i].msg_len;
    segments_[i] = 0;
    msghdr& h = n.headers[i].msg_hdr;
    if (coalescing_ && h.msg_controllen > 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        if (size > 0 && static_cast<size_t>(size) < sizes_[i])
          segments_[i] = static_cast<size_t>(size);
      }
    }
    const socklen_t length = n.headers[i].msg_hdr.msg_namelen;
    udp::endpoint& peer = peers_[i];
    std::memcpy(peer.data(), &n.addresses[i], std::min<size_t>(length, peer.capacity()));
    peer.resize(std::min<size_t>(length, peer.capacity()));
  }
  return static_cast<size_t>(got);
}

bool UdpReceiveBatch::EnableCoalescing(udp::socket& socket) {
  const int on = 1;
  coalescing_ = ::setsockopt(socket.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  return coalescing_;
}

bool UdpSendBatch::EnableSegmentation(udp::socket& socket) {
  // Asked for at each send; setting a size of 0 only asks whether the kernel knows the option
  // (one that does not would send a whole run as one datagram).
  const int none = 0;
  segmenting_ = ::setsockopt(socket.native_handle(), SOL_UDP, UDP_SEGMENT, &none, sizeof none) == 0;
  return segmenting_;
}

size_t UdpSendBatch::SendEach(udp::socket& socket, size_t first, bool& blocked) {
  Native& n = *native_;
  const size_t count = count_ - first;
  n.headers.resize(count);
  n.iov.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Item& item = items_[first + i];
    n.iov[i] = {item.data.data(), item.data.size()};
    n.headers[i] = {};
    n.headers[i].msg_hdr.msg_name = item.peer.data();
    n.headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(item.peer.size());
    n.headers[i].msg_hdr.msg_iov = &n.iov[i];
    n.headers[i].msg_hdr.msg_iovlen = 1;
  }
  size_t done = 0;
  while (done < count) {
    int sent = ::sendmmsg(socket.native_handle(), n.headers.data() + done,
                          static_cast<unsigned>(count - done), MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      blocked = true;
      break;
    } else {
      ++done;  // refused for good: lost like any datagram
    }
  }
  return first + done;
}

size_t UdpSendBatch::SendSegmented(udp::socket& socket, bool& blocked) {
  Native& n = *native_;
  // One header per run: datagrams to one peer, all of the first one's size but the last,
  // which may be shorter.
  n.headers.resize(count_);
  n.iov.resize(count_);
  n.control.resize(count_);
  n.run.resize(count_);
  size_t runs = 0;
  for (size_t i = 0; i < count_;) {
    const size_t size = items_[i].data.size();
    size_t end = i + 1, bytes = size;
    while (end < count_ && end - i < kMaxSegments && size > 0 && items_[end].data.size() <= size &&
           bytes + items_[end].data.size() <= kMaxSegmentedBytes &&
           items_[end].peer == items_[i].peer) {
      bytes += items_[end].data.size();
      if (items_[end++].data.size() < size) break;
    }
    for (size_t k = i; k < end; ++k)
      n.iov[k] = {items_[k].data.data(), items_[k].data.size()};
    msghdr& h = n.headers[runs].msg_hdr;
    n.headers[runs] = {};
    h.msg_name = items_[i].peer.data();
    h.msg_namelen = static_cast<socklen_t>(items_[i].peer.size());
    h.msg_iov = &n.iov[i];
    h.msg_iovlen = end - i;
    if (end - i > 1) {
      h.msg_control = n.control[runs].data();
      h.msg_controllen = n.control[runs].size();
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const auto segment = static_cast<uint16_t>(size);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
    n.run[runs++] = end - i;
    i = end;
  }
  size_t done = 0, header = 0;
  while (header < runs) {
    int sent = ::sendmmsg(socket.native_handle(), n.headers.data() + header,
                          static_cast<unsigned>(runs - header), MSG_DONTWAIT);
    if (sent > 0) {
      for (int k = 0; k < sent; ++k)
        done += n.run[header++];
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      blocked = true;
      break;
    } else if ((errno == EIO || errno == EINVAL) && n.run[header] > 1) {
      segmenting_ = false;  // the rest goes datagram by datagram
      break;
    } else {
      done += n.run[header++];  // refused for good: lost like any datagram
    }
  }
  return done;
}

void UdpSendBatch::Send(udp::socket& socket) {
  bool blocked = false;
  size_t done = 0;
  if (segmenting_) done = SendSegmented(socket, blocked);
  if (!blocked && done < count_) done = SendEach(socket, done, blocked);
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

bool UdpReceiveBatch::EnableCoalescing(udp::socket&) {
  return false;
}

bool UdpSendBatch::EnableSegmentation(udp::socket&) {
  return false;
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
