// Usage: wireguard_bench_responder TUN_NAME UDP_PORT SET_TEXT_FILE
// This engine's WireGuard device as the far end of a tunnel: it makes the TUN device TUN_NAME
// (addresses and routes are the caller's), takes datagrams on UDP_PORT (IPv4, any address),
// configures itself with the "set" text in SET_TEXT_FILE, prints "ready" and runs until SIGTERM
// or SIGINT. One thread: datagrams in are opened and written to the device, packets read from the
// device are sealed and sent. So that the responder is not what limits the clients measured
// against it, datagrams move a batch per system call, runs of them from or to one peer as one
// buffer where the kernel can (UDP GRO and GSO), and the TCP segments a batch opens reach the
// device joined into runs (the device takes offloaded packets).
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

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "dns/udp_batch.h"
#include "support/tun_offload.h"
#include "transport/wireguard/device.h"

namespace {

using nerovik::testing::CutTunRead;
using nerovik::testing::TunWriteBatch;
using tarsel::transport::wireguard::Device;

std::atomic<bool> g_stop{false};
constexpr size_t kBatch = 64;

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
  // Runs of the device's TCP come as one read, cut here, rather than cut by the kernel and read
  // a segment at a time.
  if (tun >= 0 && !nerovik::testing::OfferTunOffloads(tun))
    std::cerr << "the device takes no offloads: " << std::strerror(errno) << "\n";
  const int udp = OpenSocket(static_cast<uint16_t>(std::stoi(argv[2])));
  if (tun < 0 || udp < 0) {
    std::cerr << "cannot open the device or the socket: " << std::strerror(errno) << "\n";
    return 1;
  }

  // Asio only for the batches' system calls: the loop below polls the descriptors itself.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io);
  socket.assign(boost::asio::ip::udp::v4(), udp);
  tarsel::dns::UdpReceiveBatch in;
  in.EnableCoalescing(socket);
  // Datagrams sealed during one pass of the loop, sent together at its end.
  tarsel::dns::UdpSendBatch out;
  out.EnableSegmentation(socket);
  tarsel::transport::wireguard::DeviceHooks hooks;
  hooks.send_datagram = [&out](const Device::Endpoint& to, std::span<const uint8_t> bytes) {
    if (to.address().is_v4()) out.Add(to).assign(bytes.begin(), bytes.end());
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

  std::vector<uint8_t> packet(nerovik::testing::kTunHeaderSize + 65536), cut;
  while (!g_stop) {
    pollfd fds[2] = {{udp, POLLIN, 0}, {tun, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
    // Up to a batch of each per wake, so neither direction starves the other.
    if (fds[0].revents & POLLIN) {
      boost::system::error_code ec;
      const size_t got = in.Receive(socket, ec);
      const auto now = Device::Clock::now();
      for (size_t i = 0; i < got; ++i) {
        const auto data = in.Data(i);
        const size_t segment = in.SegmentSize(i);
        for (size_t at = 0; segment > 0 && at < data.size(); at += segment)
          device.OnDatagram(data.subspan(at, std::min(segment, data.size() - at)), in.Peer(i), now);
      }
      to_device.Flush(tun);
    }
    // Reads are runs of up to 64 KiB now: a few hundred datagrams per pass are enough.
    for (size_t i = 0; i < kBatch && out.size() < 512 && (fds[1].revents & POLLIN); ++i) {
      const ssize_t n = ::read(tun, packet.data(), packet.size());
      if (n <= 0) break;
      const auto now = Device::Clock::now();
      CutTunRead(std::span(packet).first(static_cast<size_t>(n)), cut,
                 [&](std::span<const uint8_t> p) { device.SendPacket(p, now); });
    }
    const auto due = device.NextDeadline();
    if (due && *due <= Device::Clock::now()) device.OnTimer(Device::Clock::now());
    // A full send buffer holds the rest back until it has room, as a sender's queue would.
    for (out.Send(socket); !out.empty() && !g_stop; out.Send(socket)) {
      pollfd writable{udp, POLLOUT, 0};
      ::poll(&writable, 1, 10);
    }
    out.Clear();
  }
  socket.release();
  ::close(udp);
  ::close(tun);
  return 0;
}
