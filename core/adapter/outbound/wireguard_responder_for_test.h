#pragma once
// A responder for the WireGuard tests where wireguard-go cannot serve (AmneziaWG, reserved
// bytes that are not zero): this engine's device between a UDP socket on the peer's port and
// the TUN device of a WireGuardPeer made with `tun_only`, on a thread of its own. It keeps every
// datagram it received, as received.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wireguard_peer.h"
#include "transport/wireguard/device.h"

namespace tarsel::adapter::outbound::testing {

class WireGuardResponder {
 public:
  struct Options {
    std::string private_key_hex;
    std::string client_public_key_hex;
    // Interface lines after the private key ("jc=3\n...").
    std::string interface_lines{};
    // Plain WireGuard: bytes 1..3 are zeroed before the engine sees a datagram.
    bool zero_reserved = true;
    // 0: every handshake is first answered with a cookie reply.
    uint32_t handshakes_before_cookies = 64;
  };

  using Device = transport::wireguard::Device;

  WireGuardResponder(const nerovik::testing::WireGuardPeer& peer, Options options)
      : tun_(peer.Tun()), zero_reserved_(options.zero_reserved) {
    {
      nerovik::testing::NetNamespace::Entered inside(peer.Namespace());
      socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(nerovik::testing::WireGuardPeer::kPort);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
      throw std::runtime_error("responder socket");
    transport::wireguard::DeviceOptions device_options;
    device_options.handshakes_before_cookies = options.handshakes_before_cookies;
    transport::wireguard::DeviceHooks hooks;
    hooks.send_datagram = [this](const Device::Endpoint& to, std::span<const uint8_t> bytes) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(to.port());
      const auto ip = to.address().to_v4().to_bytes();
      std::memcpy(&addr.sin_addr, ip.data(), 4);
      ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
               sizeof addr);
      ++sent_;
    };
    hooks.deliver_packet = [this](std::span<const uint8_t> packet) {
      [[maybe_unused]] auto n = ::write(tun_, packet.data(), packet.size());
    };
    device_ = std::make_unique<Device>(device_options, std::move(hooks));
    const std::string text =
        "private_key=" + options.private_key_hex + "\n" + options.interface_lines +
        "public_key=" + options.client_public_key_hex +
        "\nallowed_ip=" + nerovik::testing::WireGuardPeer::kClientV4 +
        "/32\nallowed_ip=" + nerovik::testing::WireGuardPeer::kClientV6 + "/128\n";
    if (Error err = device_->Configure(text, Device::Clock::now()))
      throw std::runtime_error("responder configuration: " + err.text());
    thread_ = std::thread([this] { Loop(); });
  }

  ~WireGuardResponder() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }

  std::vector<std::vector<uint8_t>> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  size_t Sent() const { return sent_; }

 private:
  void Loop() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {tun_, POLLIN, 0}};
      ::poll(fds, 2, 20);
      const auto now = Device::Clock::now();
      if (fds[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(socket_, buf.data(), buf.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) {
          {
            std::lock_guard lock(mutex_);
            received_.emplace_back(buf.begin(), buf.begin() + n);
          }
          if (zero_reserved_ && n > 3) buf[1] = buf[2] = buf[3] = 0;
          boost::asio::ip::address_v4::bytes_type ip;
          std::memcpy(ip.data(), &from.sin_addr, 4);
          device_->OnDatagram({buf.data(), static_cast<size_t>(n)},
                              {boost::asio::ip::address_v4(ip), ntohs(from.sin_port)}, now);
        }
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(tun_, buf.data(), buf.size());
        if (n > 0) device_->SendPacket({buf.data(), static_cast<size_t>(n)}, now);
      }
      auto due = device_->NextDeadline();
      if (due && *due <= Device::Clock::now()) device_->OnTimer(Device::Clock::now());
    }
  }

  int tun_ = -1;
  int socket_ = -1;
  bool zero_reserved_ = true;
  std::unique_ptr<Device> device_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> received_;
  std::thread thread_;
};

}  // namespace tarsel::adapter::outbound::testing
