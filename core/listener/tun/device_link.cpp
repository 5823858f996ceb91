#include "listener/tun/device_link.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "netstack/offload_header.h"
#include "netstack/stack.h"
#include "platform/tundevice/tun_device.h"

namespace tarsel::listener::tun {

namespace {
// Packets moved per batch in each direction.
constexpr size_t kBatch = 64;
// How long the reader waits before it looks whether the link was stopped.
constexpr std::chrono::milliseconds kWaitSlice{100};
}  // namespace

struct DeviceLink::State {
  State(std::shared_ptr<netstack::Stack> s, std::shared_ptr<platform::tundevice::Device> d,
        size_t mtu)
      : stack(std::move(s)),
        device(std::move(d)),
        offset(stack->options().offload ? netstack::OffloadHeader::kSize : 0),
        buffer_size(offset +
                    (stack->options().offload && stack->options().segmentation ? 65536 : mtu + 64)),
        storage(kBatch, std::vector<uint8_t>(buffer_size)) {}
  std::shared_ptr<netstack::Stack> stack;
  std::shared_ptr<platform::tundevice::Device> device;
  size_t offset;  // the offload header before each packet, or nothing
  size_t buffer_size;
  // The reader's batch: filled by the reader, taken by the strand, then filled again.
  std::vector<std::vector<uint8_t>> storage;
  std::vector<std::span<const uint8_t>> batch;
  std::atomic<bool> stopped{false};
  std::mutex mu;
  std::condition_variable handed_over;
  bool taken = false;
};

namespace {

// Fills the batch with what the device holds now: false when the device failed for good.
bool ReadBatch(DeviceLink::State& s) {
  s.batch.clear();
  for (size_t i = 0; i < kBatch;) {
    const long n = s.device->ReadPacket(s.storage[i]);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EMSGSIZE) continue;  // one packet longer than the buffer, already released
      return false;
    }
    s.batch.emplace_back(s.storage[i].data(), static_cast<size_t>(n));
    ++i;
  }
  return true;
}

void DeviceToStack(std::shared_ptr<DeviceLink::State> s) {
  while (!s->stopped) {
    if (!s->device->WaitReadable(kWaitSlice)) continue;
    if (!ReadBatch(*s)) return;
    if (s->batch.empty()) continue;
    {
      std::lock_guard lock(s->mu);
      s->taken = false;
    }
    boost::asio::post(s->stack->get_executor(), [s] {
      // After Stop the batch is no longer the stack's to read.
      if (!s->stopped) s->stack->Write(s->batch, s->offset);
      std::lock_guard lock(s->mu);
      s->taken = true;
      s->handed_over.notify_one();
    });
    std::unique_lock lock(s->mu);
    s->handed_over.wait(lock, [&] { return s->taken || s->stopped; });
  }
}

common::net::conn::Task<void> StackToDevice(std::shared_ptr<DeviceLink::State> s) {
  std::vector<std::vector<uint8_t>> storage(kBatch, std::vector<uint8_t>(s->buffer_size));
  std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
  std::vector<size_t> sizes(kBatch);
  while (!s->stopped) {
    Result<size_t> n = co_await s->stack->Read(buffers, sizes, s->offset);
    if (!n || s->stopped) co_return;
    for (size_t i = 0; i < *n; ++i) {
      // A full device queue drops the packet, as a full link would; TCP sends it again.
      (void)s->device->WritePacket(std::span(storage[i]).first(s->offset + sizes[i]));
    }
  }
}

}  // namespace

std::shared_ptr<DeviceLink> DeviceLink::Start(std::shared_ptr<netstack::Stack> stack,
                                              std::shared_ptr<platform::tundevice::Device> device,
                                              size_t mtu) {
  auto link = std::shared_ptr<DeviceLink>(new DeviceLink());
  link->state_ = std::make_shared<State>(std::move(stack), std::move(device), mtu);
  boost::asio::co_spawn(link->state_->stack->get_executor(), StackToDevice(link->state_),
                        boost::asio::detached);
  link->reader_ = std::thread(DeviceToStack, link->state_);
  return link;
}

void DeviceLink::Stop() {
  if (!state_ || state_->stopped) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
  }
  state_->handed_over.notify_one();
  if (reader_.joinable()) reader_.join();
}

DeviceLink::~DeviceLink() {
  Stop();
}

}  // namespace tarsel::listener::tun
