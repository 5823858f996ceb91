// Usage: wireguard_bench_responder TUN_NAME UDP_PORT SET_TEXT_FILE
// This engine's WireGuard device as the far end of a tunnel: it makes the TUN device TUN_NAME
// (addresses and routes are the caller's), takes datagrams on UDP_PORT (IPv4, any address),
// configures itself with the "set" text in SET_TEXT_FILE, prints "ready" and runs until SIGTERM
// or SIGINT. One thread: datagrams in are opened and written to the device, packets read from the
// device are sealed and sent; datagrams move a batch per system call (recvmmsg, sendmmsg), and
// the TCP segments a batch opens reach the device joined into runs (the device takes offloaded
// packets), so that the responder is not what limits the clients measured against it.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tun_write_batch.h"
#include "transport/wireguard/device.h"

namespace {

using nerovik::testing::TunWriteBatch;
using tarsel::transport::wireguard::Device;

std::atomic<bool> g_stop{false};
constexpr size_t kBatch = 64;

// Datagrams sealed during one pass of the loop, sent together at its end.
struct Outbox {
  std::vector<std::vector<uint8_t>> data;
  std::vector<sockaddr_in> to;
  size_t count = 0;

  void Add(const sockaddr_in& addr, std::span<const uint8_t> bytes) {
    if (count == data.size()) {
      data.emplace_back();
      to.emplace_back();
    }
    data[count].assign(bytes.begin(), bytes.end());
    to[count] = addr;
    ++count;
  }
  // A full socket buffer drops what it does not take, as a lossy link would.
  void Flush(int fd) {
    std::vector<mmsghdr> headers(count);
    std::vector<iovec> iov(count);
    for (size_t i = 0; i < count; ++i) {
      iov[i] = {data[i].data(), data[i].size()};
      headers[i].msg_hdr.msg_name = &to[i];
      headers[i].msg_hdr.msg_namelen = sizeof to[i];
      headers[i].msg_hdr.msg_iov = &iov[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    size_t done = 0;
    while (done < count) {
      const int sent =
          ::sendmmsg(fd, headers.data() + done, static_cast<unsigned>(count - done), 0);
      if (sent <= 0 && errno != EINTR) break;
      if (sent > 0) done += static_cast<size_t>(sent);
    }
    count = 0;
  }
};

int OpenTun(const std::string& name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  ifreq request{};
  // Every packet behind a virtio-net header: written ones may be runs of TCP segments.
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int OpenSocket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Room for a burst of full-size datagrams while the thread seals the other way.
  const int buffer = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: wireguard_bench_responder TUN_NAME UDP_PORT SET_TEXT_FILE\n";
    return 2;
  }
  std::ifstream file(argv[3]);
  std::stringstream set_text;
  set_text << file.rdbuf();
  if (!file) {
    std::cerr << "cannot read " << argv[3] << "\n";
    return 2;
  }
  const int tun = OpenTun(argv[1]);
  const int udp = OpenSocket(static_cast<uint16_t>(std::stoi(argv[2])));
  if (tun < 0 || udp < 0) {
    std::cerr << "cannot open the device or the socket: " << std::strerror(errno) << "\n";
    return 1;
  }

  Outbox outbox;
  tarsel::transport::wireguard::DeviceHooks hooks;
  hooks.send_datagram = [&outbox](const Device::Endpoint& to, std::span<const uint8_t> bytes) {
    if (!to.address().is_v4()) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port());
    const auto ip = to.address().to_v4().to_bytes();
    std::memcpy(&addr.sin_addr, ip.data(), 4);
    outbox.Add(addr, bytes);
  };
  TunWriteBatch to_device;
  hooks.deliver_packet = [&to_device](std::span<const uint8_t> packet) { to_device.Add(packet); };
  hooks.log_error = [](std::string_view line) { std::cerr << line << "\n"; };
  Device device({}, std::move(hooks));
  if (auto err = device.Configure(set_text.str(), Device::Clock::now())) {
    std::cerr << "configuration: " << err.text() << "\n";
    return 1;
  }

  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { g_stop = true; };
  sigaction(SIGTERM, &on_stop, nullptr);
  sigaction(SIGINT, &on_stop, nullptr);
  std::cout << "ready" << std::endl;

  constexpr size_t kSlot = 2048;  // a datagram of the device's MTU and more
  std::vector<uint8_t> slots(kBatch * kSlot);
  std::vector<mmsghdr> headers(kBatch);
  std::vector<iovec> iov(kBatch);
  std::vector<sockaddr_in> from(kBatch);
  while (!g_stop) {
    pollfd fds[2] = {{udp, POLLIN, 0}, {tun, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
    // Up to a batch of each per wake, so neither direction starves the other.
    if (fds[0].revents & POLLIN) {
      for (size_t i = 0; i < kBatch; ++i) {
        iov[i] = {slots.data() + i * kSlot, kSlot};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &from[i];
        headers[i].msg_hdr.msg_namelen = sizeof from[i];
        headers[i].msg_hdr.msg_iov = &iov[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int got = ::recvmmsg(udp, headers.data(), kBatch, MSG_DONTWAIT, nullptr);
      const auto now = Device::Clock::now();
      for (int i = 0; i < got; ++i) {
        boost::asio::ip::address_v4::bytes_type ip;
        std::memcpy(ip.data(), &from[i].sin_addr, 4);
        device.OnDatagram({slots.data() + i * kSlot, headers[i].msg_len},
                          {boost::asio::ip::address_v4(ip), ntohs(from[i].sin_port)}, now);
      }
      to_device.Flush(tun);
    }
    for (size_t i = 0; i < kBatch && (fds[1].revents & POLLIN); ++i) {
      const ssize_t n = ::read(tun, slots.data(), slots.size());
      if (n <= static_cast<ssize_t>(TunWriteBatch::kHeaderSize)) break;
      // The header says nothing here: the device was not offered offloads for what it sends.
      device.SendPacket({slots.data() + TunWriteBatch::kHeaderSize,
                         static_cast<size_t>(n) - TunWriteBatch::kHeaderSize},
                        Device::Clock::now());
    }
    const auto due = device.NextDeadline();
    if (due && *due <= Device::Clock::now()) device.OnTimer(Device::Clock::now());
    outbox.Flush(udp);
  }
  ::close(udp);
  ::close(tun);
  return 0;
}
