// The Linux kernel's own TCP, UDP and ping as the peer of the stack, through a real TUN device
// in a network namespace the test creates. Needs root; skips without it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "netstack/ip_packet.h"
#include "netstack/offload_header.h"
#include "netstack/packet_fd_link.h"
#include "netstack/stack.h"
#include "netstack/stack_group.h"
#include "netstack/tcp_segment.h"
#include "platform/tundevice/tun_device.h"
#include "support/netns.h"

namespace tarsel::netstack {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using nerovik::testing::NetNamespace;

// Echoes every stream and every datagram back to where it came from, except that a stream to
// port 19 gets `bulk` and is closed.
class EchoHandler : public StackHandler {
 public:
  void NewConnection(conn::ConnPtr stream, Endpoint, Endpoint destination) override {
    ++connections;
    if (destination.port == 19)
      asio::co_spawn(stream->get_executor(), SendBulk(stream, &bulk), asio::detached);
    else
      asio::co_spawn(stream->get_executor(), Echo(stream), asio::detached);
  }
  void NewPacket(std::vector<uint8_t> payload, Endpoint, Endpoint destination,
                 std::shared_ptr<UdpReply> reply) override {
    reply->Send(std::move(payload), destination);
  }
  std::shared_ptr<EchoForwarder> PrepareEcho(const address&, const address&) override {
    return nullptr;
  }
  std::atomic<int> connections{0};
  std::vector<uint8_t> bulk;

 private:
  static conn::Task<void> SendBulk(conn::ConnPtr stream, const std::vector<uint8_t>* bulk) {
    size_t at = 0;
    while (at < bulk->size()) {
      conn::IoResult w = co_await stream->Write(std::span(*bulk).subspan(at));
      if (w.err) break;
      at += w.n;
    }
    stream->CloseWrite();
  }
  static conn::Task<void> Echo(conn::ConnPtr stream) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      conn::IoResult r = co_await stream->Read(buf);
      if (r.err) break;
      conn::IoResult w = co_await stream->Write(std::span(buf).first(r.n));
      if (w.err) break;
    }
    stream->CloseWrite();
  }
};

class KernelPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ns_ = std::make_unique<NetNamespace>("stk");
    entered_ = std::make_unique<NetNamespace::Entered>(*ns_);
    platform::tundevice::DeviceSettings settings{"nvstk0", kMtu, 0, Offload() && Segmentation()};
    settings.checksum_offload = Offload();
    platform::tundevice::SetOffloadRefusalForTest(RefusedOffloads());
    auto opened = platform::tundevice::OpenDevice(settings);
    platform::tundevice::SetOffloadRefusalForTest(0);
    ASSERT_TRUE(opened.device) << opened.error;
    device_ = std::move(opened.device);
    ASSERT_EQ(device_->HasOffloadHeader(), TakesHeader());
    ASSERT_EQ(device_->Segments(), TakesHeader() && TakesSegmentation());
    ns_->Run("ip addr add 192.0.2.1/24 dev nvstk0");
    ns_->Run("ip route add 198.51.100.0/24 dev nvstk0");
    ns_->Run("ip -6 addr add 2001:db8::1/64 dev nvstk0 nodad");
    ns_->Run("ip -6 route add 2001:db8:1::/48 dev nvstk0");
    ns_->Run("sysctl -qw net.ipv4.ping_group_range='0 2147483647'");
    handler_ = std::make_shared<EchoHandler>();
    StackOptions options;
    options.mtu = kMtu;
    options.offload = device_->HasOffloadHeader();
    options.segmentation = device_->Segments();
    stack_ = *Stack::Create(strand_, options, handler_);
    link_ = PacketFdLink::Start(stack_, device_->Handle(), kMtu);
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    asio::post(strand_, [this] {
      if (lossy_reader_) lossy_reader_->close();
      link_->Stop();
      stack_->Close();
    });
    work_.reset();
    thread_.join();
    device_->Close();
  }

  virtual bool Offload() const { return false; }
  // With Offload(): the device segments too, else it offloads checksums only.
  virtual bool Segmentation() const { return true; }
  // The offloads the system refuses (TUN_F_*), and what the device takes of those asked then.
  virtual unsigned RefusedOffloads() const { return 0; }
  virtual bool TakesHeader() const { return Offload(); }
  virtual bool TakesSegmentation() const { return Segmentation(); }
  // Runs each case of the suite (below) on this fixture's device.
  void CarriesTcpBothWays();
  void RecoversFromLoss();
  void AnswersUdpAndPing();
  // Replaces the plain link by one that drops a share of the stack's data segments.
  void DropStackSegments(double share);
  // Sends `bulk` from the stack to a kernel socket made in `client_ns` (the fixture's own
  // namespace when null) with the kernel's SACK on or off; answers the bytes the stack sent
  // again, after checking that every byte arrived.
  uint64_t BulkResent(const std::string& ip, const NetNamespace* client_ns, bool sack);
  // Asks the stack on its strand.
  size_t StackConnections() {
    std::promise<size_t> count;
    asio::post(strand_, [&] { count.set_value(stack_->TcpConnections()); });
    return count.get_future().get();
  }
  uint64_t RetransmittedBytes() {
    std::promise<uint64_t> bytes;
    asio::post(strand_, [&] { bytes.set_value(stack_->TcpRetransmittedBytes()); });
    return bytes.get_future().get();
  }

  static constexpr uint32_t kMtu = 1500;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::strand<asio::io_context::executor_type> strand_{io_.get_executor()};
  std::unique_ptr<NetNamespace> ns_;
  std::unique_ptr<NetNamespace::Entered> entered_;
  std::unique_ptr<platform::tundevice::Device> device_;
  std::shared_ptr<EchoHandler> handler_;
  std::shared_ptr<Stack> stack_;
  std::shared_ptr<PacketFdLink> link_;
  std::shared_ptr<asio::posix::stream_descriptor> lossy_reader_;
  std::atomic<uint64_t> dropped_bytes_{0};
  std::thread thread_;
};

sockaddr_storage SocketAddress(const char* ip, uint16_t port, socklen_t& len) {
  sockaddr_storage ss{};
  if (std::string(ip).find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, ip, &a->sin_addr);
    len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &a->sin6_addr);
    len = sizeof(sockaddr_in6);
  }
  return ss;
}

// Sends `data` and reads the echo while sending, as the kernel's TCP allows.
std::vector<uint8_t> EchoThroughKernelTcp(const char* ip, const std::vector<uint8_t>& data) {
  socklen_t len = 0;
  const sockaddr_storage to = SocketAddress(ip, 7, len);
  const int fd = ::socket(to.ss_family, SOCK_STREAM, 0);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  std::vector<uint8_t> echoed;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), len) != 0) {
    ::close(fd);
    return echoed;
  }
  size_t sent = 0;
  bool shut = false;
  std::vector<uint8_t> buf(65536);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < data.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 1000) < 0) break;
    if (p.revents & POLLOUT) {
      const ssize_t n =
          ::send(fd, data.data() + sent, std::min<size_t>(data.size() - sent, 65536), MSG_DONTWAIT);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    if (sent == data.size() && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    if (p.revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) echoed.insert(echoed.end(), buf.begin(), buf.begin() + n);
    }
  }
  ::close(fd);
  return echoed;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<uint8_t>(rng());
  return v;
}

void KernelPeer::CarriesTcpBothWays() {
  const auto data = RandomBytes(8u << 20);
  for (const char* ip : {"198.51.100.7", "2001:db8:1::7"}) {
    SCOPED_TRACE(ip);
    const auto echoed = EchoThroughKernelTcp(ip, data);
    ASSERT_EQ(echoed.size(), data.size());
    EXPECT_TRUE(echoed == data) << "the echoed bytes differ";
  }
  EXPECT_EQ(handler_->connections.load(), 2);
}

// Moves packets like PacketFdLink but drops every `nth` packet in each direction, so both the
// kernel's and the stack's loss recovery have to work.
conn::Task<void> LossyDeviceToStack(std::shared_ptr<Stack> stack,
                                    std::shared_ptr<asio::posix::stream_descriptor> d, int nth,
                                    size_t offset) {
  std::vector<uint8_t> buf(70000);
  int count = 0;
  for (;;) {
    boost::system::error_code ec;
    co_await d->async_wait(asio::posix::descriptor_base::wait_read,
                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    for (;;) {
      const ssize_t n = ::read(d->native_handle(), buf.data(), buf.size());
      if (n <= 0) break;
      if (nth > 0 && ++count % nth == 0) continue;
      const std::span<const uint8_t> one(buf.data(), static_cast<size_t>(n));
      stack->Write(std::span(&one, 1), offset);
    }
  }
}

conn::Task<void> LossyStackToDevice(std::shared_ptr<Stack> stack, int fd, int nth, size_t offset) {
  std::vector<uint8_t> buf(70000);
  std::span<uint8_t> one(buf);
  size_t size = 0;
  int count = 0;
  for (;;) {
    Result<size_t> n = co_await stack->Read(std::span(&one, 1), std::span(&size, 1), offset);
    if (!n) co_return;
    if (++count % nth == 0) continue;
    (void)::write(fd, buf.data(), offset + size);
  }
}

void KernelPeer::RecoversFromLoss() {
  // The plain link is replaced by one that loses packets.
  std::promise<void> stopped;
  asio::post(strand_, [&] {
    link_->Stop();
    stopped.set_value();
  });
  stopped.get_future().wait();
  auto reader = std::make_shared<asio::posix::stream_descriptor>(strand_, ::dup(device_->Handle()));
  const size_t offset = device_->HasOffloadHeader() ? OffloadHeader::kSize : 0;
  asio::co_spawn(strand_, LossyDeviceToStack(stack_, reader, 29, offset), asio::detached);
  asio::co_spawn(strand_, LossyStackToDevice(stack_, device_->Handle(), 31, offset),
                 asio::detached);
  const auto data = RandomBytes(1u << 20);
  const auto echoed = EchoThroughKernelTcp("198.51.100.9", data);
  asio::post(strand_, [reader] { reader->close(); });
  ASSERT_EQ(echoed.size(), data.size());
  EXPECT_TRUE(echoed == data);
}

// Moves the stack's packets to the device, dropping `share` of the TCP segments that carry
// data (drawn from a fixed seed), and adds the payload bytes it dropped to `dropped`.
conn::Task<void> DroppingStackToDevice(std::shared_ptr<Stack> stack, int fd, double share,
                                       std::atomic<uint64_t>* dropped) {
  std::vector<uint8_t> buf(70000);
  std::span<uint8_t> one(buf);
  size_t size = 0;
  std::mt19937 rng(7);
  std::bernoulli_distribution drop(share);
  for (;;) {
    Result<size_t> n = co_await stack->Read(std::span(&one, 1), std::span(&size, 1), 0);
    if (!n) co_return;
    const std::span<const uint8_t> packet(buf.data(), size);
    if (auto ip = ParseIpPacket(packet); ip && ip->protocol == kProtoTCP) {
      auto tcp = ParseTcpSegment(*ip);
      if (tcp && !tcp->payload.empty() && drop(rng)) {
        *dropped += tcp->payload.size();
        continue;
      }
    }
    (void)::write(fd, buf.data(), size);
  }
}

void KernelPeer::DropStackSegments(double share) {
  std::promise<void> stopped;
  asio::post(strand_, [&] {
    link_->Stop();
    stopped.set_value();
  });
  stopped.get_future().wait();
  lossy_reader_ =
      std::make_shared<asio::posix::stream_descriptor>(strand_, ::dup(device_->Handle()));
  asio::co_spawn(strand_, LossyDeviceToStack(stack_, lossy_reader_, 0, 0), asio::detached);
  asio::co_spawn(strand_, DroppingStackToDevice(stack_, device_->Handle(), share, &dropped_bytes_),
                 asio::detached);
}

// Reads what a connection to `ip` port 19 brings until the stack closes it.
std::vector<uint8_t> ReadAllThroughKernelTcp(const std::string& ip, const NetNamespace* ns) {
  socklen_t len = 0;
  const sockaddr_storage to = SocketAddress(ip.c_str(), 19, len);
  int fd = -1;
  {
    // A socket belongs to the namespace it was made in.
    std::optional<NetNamespace::Entered> inside;
    if (ns) inside.emplace(*ns);
    fd = ::socket(to.ss_family, SOCK_STREAM, 0);
  }
  std::vector<uint8_t> received;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), len) == 0) {
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      received.insert(received.end(), buf.begin(), buf.begin() + n);
    }
  }
  ::close(fd);
  return received;
}

uint64_t KernelPeer::BulkResent(const std::string& ip, const NetNamespace* client_ns, bool sack) {
  (client_ns ? *client_ns : *ns_)
      .Run(std::string("sysctl -qw net.ipv4.tcp_sack=") + (sack ? "1" : "0"));
  const uint64_t before = RetransmittedBytes();
  const uint64_t dropped_before = dropped_bytes_;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<uint8_t> received = ReadAllThroughKernelTcp(ip, client_ns);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(received.size(), handler_->bulk.size());
  EXPECT_TRUE(received == handler_->bulk) << "the received bytes differ";
  // The connection ends in the stack after its TIME-WAIT; its count stays with the stack.
  const uint64_t resent = RetransmittedBytes() - before;
  std::printf("SACK %s: %zu bytes in %.2f s, %llu dropped by the relay, %llu sent again\n",
              sack ? "on " : "off", received.size(), seconds,
              static_cast<unsigned long long>(dropped_bytes_ - dropped_before),
              static_cast<unsigned long long>(resent));
  return resent;
}

// The kernel receives 8 MB from the stack while 3% of the stack's data segments are lost on the
// way. With the kernel's SACK the stack sends again about what was lost; without it, NewReno's
// one hole per round trip and the timeouts behind it send much more.
TEST_F(KernelPeer, SackResendsFewerBytesThanNewRenoWhenSegmentsAreDropped) {
  handler_->bulk = RandomBytes(8u << 20);
  DropStackSegments(0.03);
  const uint64_t before = dropped_bytes_;
  const uint64_t with_sack = BulkResent("198.51.100.19", nullptr, true);
  const uint64_t dropped_with_sack = dropped_bytes_ - before;
  const uint64_t without_sack = BulkResent("198.51.100.19", nullptr, false);
  EXPECT_GE(with_sack, dropped_with_sack) << "every lost byte is sent again";
  EXPECT_LT(with_sack, 2 * dropped_with_sack) << "little more than the lost bytes is sent again";
  EXPECT_LT(with_sack, without_sack);
}

// The same over a real lossy link: the kernel's socket sits in a second namespace, joined by a
// veth pair to the device's namespace, which forwards between the two; netem drops 3% of what
// leaves towards the socket.
TEST_F(KernelPeer, SackResendsFewerBytesThanNewRenoOverALossyLink) {
  if (!NetNamespace::HasNetem()) GTEST_SKIP() << "the kernel has no netem qdisc for link loss";
  handler_->bulk = RandomBytes(8u << 20);
  NetNamespace far("stkf");
  ns_->Run("ip link add nvsk0 type veth peer name nvsk1 netns " + far.Name());
  ns_->Run("ip -6 addr add 2001:db8:5::1/64 dev nvsk0 nodad");
  ns_->Run("ip link set nvsk0 up");
  ns_->Run("sysctl -qw net.ipv6.conf.all.forwarding=1");
  far.Run("ip -6 addr add 2001:db8:5::2/64 dev nvsk1 nodad");
  far.Run("ip link set nvsk1 up");
  far.Run("ip -6 route add 2001:db8:1::/48 via 2001:db8:5::1 dev nvsk1");
  ns_->Run("tc qdisc add dev nvsk0 root netem loss 3%");
  const uint64_t with_sack = BulkResent("2001:db8:1::19", &far, true);
  const uint64_t without_sack = BulkResent("2001:db8:1::19", &far, false);
  EXPECT_GT(with_sack, 0u) << "netem dropped nothing";
  EXPECT_LT(with_sack, without_sack);
}

// Datagrams to `port` of each family and a ping come back through the device.
void ExpectUdpAndPingAnswered(uint16_t port) {
  for (const char* ip : {"198.51.100.53", "2001:db8:1::53"}) {
    SCOPED_TRACE(ip);
    socklen_t len = 0;
    const sockaddr_storage to = SocketAddress(ip, port, len);
    const int fd = ::socket(to.ss_family, SOCK_DGRAM, 0);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const std::string msg = "datagram through the device";
    ASSERT_EQ(::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&to), len),
              static_cast<ssize_t>(msg.size()));
    char buf[256];
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    const ssize_t n =
        ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    ::close(fd);
    ASSERT_EQ(n, static_cast<ssize_t>(msg.size()));
    EXPECT_EQ(std::string(buf, n), msg);
  }
  // An echo request through an ICMP datagram socket (the kernel matches the reply to it).
  socklen_t len = 0;
  sockaddr_storage to = SocketAddress("198.51.100.1", 0, len);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  uint8_t request[16] = {ICMP_ECHO, 0, 0, 0, 0, 0, 0, 1, 'n', 'e', 'r', 'o', 'v', 'i', 'k', '!'};
  ASSERT_EQ(::sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), len),
            static_cast<ssize_t>(sizeof(request)));
  uint8_t reply[64];
  const ssize_t n = ::recv(fd, reply, sizeof(reply), 0);
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof(request)));
  EXPECT_EQ(reply[0], ICMP_ECHOREPLY);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + 8, 8), "nerovik!");
}

void KernelPeer::AnswersUdpAndPing() {
  ExpectUdpAndPingAnswered(5353);
}

// Waits up to `limit` for `done`.
template <class Done>
bool Within(std::chrono::seconds limit, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Thousands of connections opened at once and closed at once, as when a program with many idle
// connections exits: the device holds the burst of SYNs and then of FINs until the stack reads
// them. A device queue too short for the burst lost most of them; each round of the kernel's
// retransmissions (its wait doubling) brought a few hundred more through, and connections
// whose FIN the kernel stopped resending stayed open in the stack.
TEST_F(KernelPeer, ConnectionsOpenedAndClosedInOneBurstAllEnd) {
  constexpr size_t kConnections = 4000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < kConnections + 256) GTEST_SKIP() << "too few descriptors";

  socklen_t len = 0;
  const sockaddr_storage to = SocketAddress("198.51.100.80", 80, len);
  std::vector<pollfd> pending;
  for (size_t i = 0; i < kConnections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), len) == 0 ||
                errno == EINPROGRESS);
    pending.push_back({fd, POLLOUT, 0});
  }
  std::vector<int> connected;
  const bool all_connected = Within(std::chrono::seconds(10), [&] {
    ::poll(pending.data(), pending.size(), 0);
    std::erase_if(pending, [&](const pollfd& p) {
      if (p.revents == 0) return false;
      int error = 0;
      socklen_t size = sizeof(error);
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) connected.push_back(p.fd);
      if (error != 0) ::close(p.fd);
      return true;
    });
    return pending.empty();
  });
  EXPECT_TRUE(all_connected) << pending.size() << " still connecting";
  EXPECT_EQ(connected.size(), kConnections);
  EXPECT_TRUE(Within(std::chrono::seconds(10),
                     [&] { return handler_->connections.load() == int(connected.size()); }));

  for (const int fd : connected)
    ::close(fd);
  for (const pollfd& p : pending)
    ::close(p.fd);
  // Each ends with the FIN exchange and the stack's second of TIME-WAIT.
  EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return StackConnections() == 0; }))
      << StackConnections() << " connections still open";
}

// The same device with segmentation and checksum offload: the kernel hands over TCP packets of
// many segments with their checksums undone and takes the stack's the same way.
class KernelPeerOffload : public KernelPeer {
 protected:
  bool Offload() const override { return true; }
};

// A device of several queues (IFF_MULTI_QUEUE) with a stack of its own on each queue, on
// strands of a pool of threads: the kernel keeps each flow on the queue its replies are written
// to, so every connection, datagram flow and ping is answered by one stack, and flows spread
// over the stacks. Run with and without offload, and with the stacks alone or in a group that
// shares out new connections (StackGroup).
class KernelPeerQueues : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  static constexpr size_t kQueues = 4;
  bool Offload() const { return std::get<0>(GetParam()); }
  bool Grouped() const { return std::get<1>(GetParam()); }
  void SetUp() override {
    if (std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ns_ = std::make_unique<NetNamespace>("stq");
    entered_ = std::make_unique<NetNamespace::Entered>(*ns_);
    platform::tundevice::DeviceSettings settings{"nvstq0", kMtu, 0, Offload()};
    settings.queues = kQueues;
    auto opened = platform::tundevice::OpenDevice(settings);
    ASSERT_TRUE(opened.device) << opened.error;
    device_ = std::move(opened.device);
    ASSERT_EQ(device_->QueueHandles().size(), kQueues);
    ns_->Run("ip addr add 192.0.2.1/24 dev nvstq0");
    ns_->Run("ip route add 198.51.100.0/24 dev nvstq0");
    ns_->Run("ip -6 addr add 2001:db8::1/64 dev nvstq0 nodad");
    ns_->Run("ip -6 route add 2001:db8:1::/48 dev nvstq0");
    ns_->Run("sysctl -qw net.ipv4.ping_group_range='0 2147483647'");
    StackOptions options;
    options.mtu = kMtu;
    options.offload = Offload();
    if (Grouped()) group_ = std::make_shared<StackGroup>(kQueues);
    for (size_t i = 0; i < device_->QueueHandles().size(); ++i) {
      Queue& q = queues_.emplace_back(io_.get_executor());
      q.handler = std::make_shared<EchoHandler>();
      q.stack = *Stack::Create(q.strand, options, q.handler);
      if (group_) {
        q.stack->JoinGroup(group_, queues_.size() - 1);
        group_->Join(queues_.size() - 1, q.stack);
      }
    }
    // Every member joins before a packet arrives.
    for (size_t i = 0; i < queues_.size(); ++i)
      queues_[i].link = PacketFdLink::Start(queues_[i].stack, device_->QueueHandles()[i], kMtu);
    for (auto& t : threads_)
      t = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    if (!threads_[0].joinable()) return;
    for (Queue& q : queues_) {
      std::promise<void> stopped;
      asio::post(q.strand, [&] {
        q.link->Stop();
        q.stack->Close();
        stopped.set_value();
      });
      stopped.get_future().wait();
    }
    work_.reset();
    for (auto& t : threads_)
      t.join();
    device_->Close();
  }

  struct Queue {
    explicit Queue(asio::io_context::executor_type ex) : strand(ex) {}
    asio::strand<asio::io_context::executor_type> strand;
    std::shared_ptr<EchoHandler> handler;
    std::shared_ptr<Stack> stack;
    std::shared_ptr<PacketFdLink> link;
  };
  static constexpr uint32_t kMtu = 1500;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::unique_ptr<NetNamespace> ns_;
  std::unique_ptr<NetNamespace::Entered> entered_;
  std::unique_ptr<platform::tundevice::Device> device_;
  std::deque<Queue> queues_;
  std::shared_ptr<StackGroup> group_;
  std::thread threads_[2];
};

TEST_P(KernelPeerQueues, EveryFlowIsAnsweredByTheStackOfItsQueue) {
  constexpr size_t kConnections = 16;
  const auto data = RandomBytes(1u << 20);
  std::vector<std::future<std::vector<uint8_t>>> echoes;
  for (size_t i = 0; i < kConnections; ++i) {
    echoes.push_back(std::async(std::launch::async, [&, i] {
      NetNamespace::Entered inside(*ns_);
      return EchoThroughKernelTcp(i % 2 ? "198.51.100.7" : "2001:db8:1::7", data);
    }));
  }
  for (auto& echo : echoes) {
    const auto echoed = echo.get();
    ASSERT_EQ(echoed.size(), data.size());
    EXPECT_TRUE(echoed == data) << "the echoed bytes differ";
  }
  for (uint16_t port = 5300; port < 5316; ++port)
    ExpectUdpAndPingAnswered(port);
  size_t total = 0, busy = 0;
  for (const Queue& q : queues_) {
    total += static_cast<size_t>(q.handler->connections.load());
    busy += q.handler->connections.load() > 0;
  }
  EXPECT_EQ(total, kConnections) << "a connection was opened in two stacks";
  EXPECT_GT(busy, 1u) << "the kernel put every flow on one queue";
}

INSTANTIATE_TEST_SUITE_P(OffloadAndGroup, KernelPeerQueues,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// A kernel TCP connection to the echo port that stays open: Echo sends bytes and reads them
// back.
class OpenEchoConnection {
 public:
  explicit OpenEchoConnection(const char* ip) {
    socklen_t len = 0;
    const sockaddr_storage to = SocketAddress(ip, 7, len);
    fd_ = ::socket(to.ss_family, SOCK_STREAM, 0);
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), len) == 0;
  }
  ~OpenEchoConnection() { ::close(fd_); }
  OpenEchoConnection(const OpenEchoConnection&) = delete;
  OpenEchoConnection& operator=(const OpenEchoConnection&) = delete;

  // The bytes echoed for `data` (small enough to fit the socket buffers).
  std::vector<uint8_t> Echo(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> echoed;
    if (!connected_ || ::send(fd_, data.data(), data.size(), 0) != ssize_t(data.size()))
      return echoed;
    std::vector<uint8_t> buf(data.size());
    while (echoed.size() < data.size()) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      echoed.insert(echoed.end(), buf.begin(), buf.begin() + n);
    }
    return echoed;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

using KernelPeerQueueGroup = KernelPeerQueues;

// Connections opened one after another, each kept open, land two on every stack of the group
// whatever queue the kernel's hash picks for them (left to the hash, eight flows fill four
// queues evenly about one time in twenty-five); each carries its bytes from its first segment,
// and again once the kernel follows the flow to the queue of its stack.
TEST_P(KernelPeerQueueGroup, NewConnectionsGoToTheStackWithFewest) {
  constexpr size_t kPerQueue = 2;
  const auto data = RandomBytes(32 * 1024);
  std::vector<std::unique_ptr<OpenEchoConnection>> open;
  for (size_t i = 0; i < kQueues * kPerQueue; ++i) {
    open.push_back(std::make_unique<OpenEchoConnection>(i % 2 ? "198.51.100.7" : "2001:db8:1::7"));
    EXPECT_TRUE(open.back()->Echo(data) == data) << "connection " << i;
  }
  for (size_t i = 0; i < open.size(); ++i) {
    EXPECT_TRUE(open[i]->Echo(data) == data) << "connection " << i << ", again";
  }
  EXPECT_EQ(group_->Connections(), std::vector<size_t>(kQueues, kPerQueue));
  // About two packets of each passed connection (its SYN and the ACK that answers the SYN-ACK)
  // cross between stacks; all of its packets would if the kernel did not follow the flow.
  EXPECT_LT(group_->PassedPackets(), open.size() * 8) << "the flows did not move to their stack";
  for (const Queue& q : queues_) {
    EXPECT_EQ(q.handler->connections.load(), static_cast<int>(kPerQueue));
  }
}

INSTANTIATE_TEST_SUITE_P(Offload, KernelPeerQueueGroup,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(true)));

// Checksum offload alone: the kernel leaves checksums undone both ways and vouches for its own
// in the header, but packets stay within the MTU.
class KernelPeerChecksumOffload : public KernelPeer {
 protected:
  bool Offload() const override { return true; }
  bool Segmentation() const override { return false; }
};

// "gso" asked of a system that refuses part of it: the device opens with what the system takes
// (checksum offload without segmentation, or no header at all) and the stack on it carries TCP,
// UDP and ping as on a device that was asked for that much.
struct OffloadRefusal {
  const char* name;
  unsigned refused;
  bool header;
  bool segmentation;
};
void PrintTo(const OffloadRefusal& refusal, std::ostream* os) {
  *os << "refused " << refusal.name;
}

class KernelPeerRefusedOffload : public KernelPeer,
                                 public ::testing::WithParamInterface<OffloadRefusal> {
 protected:
  bool Offload() const override { return true; }
  unsigned RefusedOffloads() const override { return GetParam().refused; }
  bool TakesHeader() const override { return GetParam().header; }
  bool TakesSegmentation() const override { return GetParam().segmentation; }
};

TEST_P(KernelPeerRefusedOffload, OpensWithWhatTheSystemTakesAndCarriesEverything) {
  CarriesTcpBothWays();
  AnswersUdpAndPing();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, KernelPeerRefusedOffload,
    ::testing::Values(OffloadRefusal{"segmentation", TUN_F_TSO4 | TUN_F_TSO6, true, false},
                      OffloadRefusal{"checksums", TUN_F_CSUM, false, false}),
    [](const ::testing::TestParamInfo<OffloadRefusal>& info) { return info.param.name; });

TEST_F(KernelPeer, TcpCarriesBytesBothWaysForAnyDestination) {
  CarriesTcpBothWays();
}
TEST_F(KernelPeer, TcpRecoversFromLossInBothDirections) {
  RecoversFromLoss();
}
TEST_F(KernelPeer, UdpAndPingAreAnswered) {
  AnswersUdpAndPing();
}
TEST_F(KernelPeerOffload, TcpCarriesBytesBothWaysForAnyDestination) {
  CarriesTcpBothWays();
}
TEST_F(KernelPeerOffload, TcpRecoversFromLossInBothDirections) {
  RecoversFromLoss();
}
TEST_F(KernelPeerOffload, UdpAndPingAreAnswered) {
  AnswersUdpAndPing();
}

TEST_F(KernelPeerChecksumOffload, TcpCarriesBytesBothWaysForAnyDestination) {
  CarriesTcpBothWays();
}
TEST_F(KernelPeerChecksumOffload, TcpRecoversFromLossInBothDirections) {
  RecoversFromLoss();
}
TEST_F(KernelPeerChecksumOffload, UdpAndPingAreAnswered) {
  AnswersUdpAndPing();
}

}  // namespace
}  // namespace tarsel::netstack
