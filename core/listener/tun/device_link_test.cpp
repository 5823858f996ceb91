#include "listener/tun/device_link.h"

#include <gtest/gtest.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "netstack/datagram.h"
#include "netstack/stack.h"
#include "platform/tundevice/tun_device.h"

namespace tarsel::listener::tun {
namespace {

namespace asio = boost::asio;
using netstack::address;

// A device without a descriptor, as a Wintun adapter is: readers must wait through WaitReadable.
// A queued empty packet stands for one too long for the reader's buffer.
class QueueDevice : public platform::tundevice::Device {
 public:
  const std::string& Name() const override { return name_; }
  int Handle() const override { return -1; }
  bool WaitReadable(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, timeout, [&] { return !in_.empty(); });
  }
  long ReadPacket(std::span<uint8_t> out) override {
    std::lock_guard lock(mu_);
    if (in_.empty()) return 0;
    std::vector<uint8_t> packet = std::move(in_.front());
    in_.pop_front();
    ++reads_;
    if (packet.empty()) {
      errno = EMSGSIZE;
      return -1;
    }
    std::copy(packet.begin(), packet.end(), out.begin());
    return static_cast<long>(packet.size());
  }
  long WritePacket(std::span<const uint8_t> packet) override {
    std::lock_guard lock(mu_);
    out_.emplace_back(packet.begin(), packet.end());
    written_.notify_all();
    return static_cast<long>(packet.size());
  }
  void Close() override {}

  void Push(std::vector<uint8_t> packet) {
    std::lock_guard lock(mu_);
    in_.push_back(std::move(packet));
    arrived_.notify_all();
  }
  // The packets written once `count` are there, or what came within five seconds.
  std::vector<std::vector<uint8_t>> WaitWritten(size_t count) {
    std::unique_lock lock(mu_);
    written_.wait_for(lock, std::chrono::seconds(5), [&] { return out_.size() >= count; });
    return out_;
  }
  size_t Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::string name_ = "fake0";
  std::mutex mu_;
  std::condition_variable arrived_, written_;
  std::deque<std::vector<uint8_t>> in_;
  std::vector<std::vector<uint8_t>> out_;
  size_t reads_ = 0;
};

// Answers every ping itself.
class LocalPings : public netstack::StackHandler {
 public:
  void NewConnection(common::net::conn::ConnPtr, netstack::Endpoint, netstack::Endpoint) override {}
  void NewPacket(std::vector<uint8_t>, netstack::Endpoint, netstack::Endpoint,
                 std::shared_ptr<netstack::UdpReply>) override {}
  std::shared_ptr<netstack::EchoForwarder> PrepareEcho(const address&, const address&) override {
    return nullptr;
  }
};

std::vector<uint8_t> EchoRequest(uint16_t id) {
  const std::vector<uint8_t> message = {
      8, 0, 0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 1};
  return netstack::BuildIcmpPacket(asio::ip::make_address("198.18.0.2"),
                                   asio::ip::make_address("192.0.2.7"), message);
}

class DeviceLinkTest : public ::testing::Test {
 protected:
  DeviceLinkTest() {
    stack_ = *netstack::Stack::Create(strand_, {}, std::make_shared<LocalPings>());
    loop_ = std::thread([this] { io_.run(); });
  }
  ~DeviceLinkTest() override {
    OnStrand([&] {
      if (link_) link_->Stop();
      stack_->Close();
    });
    work_.reset();
    loop_.join();
  }
  template <class F>
  void OnStrand(F f) {
    std::promise<void> done;
    asio::dispatch(strand_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
  void StartLink() {
    OnStrand([&] { link_ = DeviceLink::Start(stack_, device_, 1500); });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::strand<asio::io_context::executor_type> strand_{io_.get_executor()};
  std::shared_ptr<netstack::Stack> stack_;
  std::shared_ptr<QueueDevice> device_ = std::make_shared<QueueDevice>();
  std::shared_ptr<DeviceLink> link_;
  std::thread loop_;
};

TEST_F(DeviceLinkTest, EveryPacketReachesTheStackAndEveryAnswerTheDevice) {
  StartLink();
  // More than one batch, with a packet too long for the buffer among them.
  constexpr uint16_t kPings = 300;
  for (uint16_t id = 0; id < kPings; ++id) {
    if (id == 100) device_->Push({});
    device_->Push(EchoRequest(id));
  }
  const auto written = device_->WaitWritten(kPings);
  ASSERT_EQ(written.size(), kPings);
  std::set<uint16_t> answered;
  for (const auto& packet : written) {
    auto ip = netstack::ParseIpPacket(packet);
    ASSERT_TRUE(ip);
    ASSERT_GE(ip->payload.size(), 8u);
    EXPECT_EQ(ip->payload[0], 0) << "echo reply";
    answered.insert(static_cast<uint16_t>(ip->payload[4] << 8 | ip->payload[5]));
  }
  EXPECT_EQ(answered.size(), kPings) << "each ping answered once";
}

TEST_F(DeviceLinkTest, StopEndsTheWaitingReaderAndNothingIsReadAfter) {
  StartLink();
  device_->Push(EchoRequest(1));
  ASSERT_EQ(device_->WaitWritten(1).size(), 1u);
  // Stop joins the reader: this returns only once it has left its wait.
  OnStrand([&] { link_->Stop(); });
  const size_t reads = device_->Reads();
  device_->Push(EchoRequest(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(device_->Reads(), reads) << "a stopped link reads nothing";
}

}  // namespace
}  // namespace tarsel::listener::tun
