#include "netstack/packet_fd_link.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "netstack/offload_header.h"

namespace tarsel::netstack {

namespace {
// Packets moved per batch in each direction.
constexpr size_t kBatch = 64;
}  // namespace

struct PacketFdLink::State {
  State(std::shared_ptr<Stack> s, int fd, size_t mtu)
      : stack(std::move(s)),
        descriptor(stack->get_executor(), fd),
        offset(stack->options().offload ? OffloadHeader::kSize : 0),
        // A segmenting device passes TCP packets of up to 64 KiB whatever the MTU.
        buffer_size(offset + (stack->options().offload && stack->options().segmentation
                                  ? 65536
                                  : mtu + 64)) {}
  std::shared_ptr<Stack> stack;
  boost::asio::posix::stream_descriptor descriptor;
  size_t offset;  // the offload header before each packet, or nothing
  size_t buffer_size;
  bool stopped = false;
};

namespace {

// A batch's buffers in one block left uninitialised: a page takes memory only once a packet
// reached it, and most of a segmenting device's 64 KiB slots never fill (every queue of the
// device has two such blocks).
struct BatchBuffers {
  explicit BatchBuffers(size_t size) : block(new uint8_t[kBatch * size]) {
    for (size_t i = 0; i < kBatch; ++i)
      slots.emplace_back(block.get() + i * size, size);
  }
  std::unique_ptr<uint8_t[]> block;
  std::vector<std::span<uint8_t>> slots;
};

common::net::conn::Task<void> DeviceToStack(std::shared_ptr<PacketFdLink::State> s) {
  BatchBuffers storage(s->buffer_size);
  std::vector<std::span<const uint8_t>> packets;
  while (!s->stopped) {
    boost::system::error_code ec;
    co_await s->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec || s->stopped) co_return;
    packets.clear();
    for (size_t i = 0; i < kBatch; ++i) {
      const std::span<uint8_t> slot = storage.slots[i];
      const ssize_t n = ::read(s->descriptor.native_handle(), slot.data(), slot.size());
      if (n <= 0) break;
      packets.emplace_back(slot.data(), static_cast<size_t>(n));
    }
    s->stack->Write(packets, s->offset);
  }
}

common::net::conn::Task<void> StackToDevice(std::shared_ptr<PacketFdLink::State> s) {
  BatchBuffers storage(s->buffer_size);
  const std::vector<std::span<uint8_t>>& buffers = storage.slots;
  std::vector<size_t> sizes(kBatch);
  while (!s->stopped) {
    Result<size_t> n = co_await s->stack->Read(buffers, sizes, s->offset);
    if (!n || s->stopped) co_return;
    for (size_t i = 0; i < *n; ++i) {
      // A full device queue drops the packet, as a full link would; TCP sends it again.
      (void)::write(s->descriptor.native_handle(), buffers[i].data(), s->offset + sizes[i]);
    }
  }
}

}  // namespace

std::shared_ptr<PacketFdLink> PacketFdLink::Start(std::shared_ptr<Stack> stack, int fd,
                                                  size_t mtu) {
  auto link = std::shared_ptr<PacketFdLink>(new PacketFdLink());
  link->state_ = std::make_shared<State>(std::move(stack), fd, mtu);
  const auto ex = link->state_->stack->get_executor();
  boost::asio::co_spawn(ex, DeviceToStack(link->state_), boost::asio::detached);
  boost::asio::co_spawn(ex, StackToDevice(link->state_), boost::asio::detached);
  return link;
}

void PacketFdLink::Stop() {
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  boost::system::error_code ec;
  state_->descriptor.cancel(ec);
  state_->descriptor.release();
}

PacketFdLink::~PacketFdLink() {
  Stop();
}

}  // namespace tarsel::netstack
