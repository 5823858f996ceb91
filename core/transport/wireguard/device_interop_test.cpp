// The engine against Debian's wireguard-go in a namespace of the test: pings to and from the
// peer's tunnel addresses, in both handshake roles, and a wrong key that is never answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/netns.h"
#include "transport/wireguard/device.h"

namespace tarsel::transport::wireguard {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::NetNamespace;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using Clock = Device::Clock;

std::string HexOf(const Key& k) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : k) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string Base64Of(const Key& k) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < 32; i += 3) {
    uint32_t v = uint32_t(k[i]) << 16 | (i + 1 < 32 ? uint32_t(k[i + 1]) << 8 : 0) |
                 (i + 2 < 32 ? k[i + 2] : 0);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += i + 1 < 32 ? table[v >> 6 & 63] : '=';
    out += i + 2 < 32 ? table[v & 63] : '=';
  }
  return out;
}

uint16_t Checksum(std::span<const uint8_t> data, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    sum += uint32_t(data[i]) << 8 | data[i + 1];
  if (data.size() % 2) sum += uint32_t(data.back()) << 8;
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void PutChecksum(std::vector<uint8_t>& p, size_t at, uint16_t c) {
  p[at] = static_cast<uint8_t>(c >> 8);
  p[at + 1] = static_cast<uint8_t>(c);
}

// An ICMP echo (request type 8, reply 0) in IPv4.
std::vector<uint8_t> Echo4(const char* source, const char* destination, uint8_t type,
                           uint16_t sequence, std::span<const uint8_t> data) {
  std::vector<uint8_t> p(28 + data.size(), 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = 64;
  p[9] = 1;
  inet_pton(AF_INET, source, p.data() + 12);
  inet_pton(AF_INET, destination, p.data() + 16);
  PutChecksum(p, 10, Checksum(std::span(p).first(20)));
  p[20] = type;
  p[24] = 0x12;
  p[25] = 0x34;
  p[26] = static_cast<uint8_t>(sequence >> 8);
  p[27] = static_cast<uint8_t>(sequence);
  std::copy(data.begin(), data.end(), p.begin() + 28);
  PutChecksum(p, 22, Checksum(std::span(p).subspan(20)));
  return p;
}

// An ICMPv6 echo request (128) in IPv6.
std::vector<uint8_t> Echo6(const char* source, const char* destination, uint16_t sequence) {
  std::vector<uint8_t> p(48, 0);
  p[0] = 0x60;
  p[5] = 8;
  p[6] = 58;
  p[7] = 64;
  inet_pton(AF_INET6, source, p.data() + 8);
  inet_pton(AF_INET6, destination, p.data() + 24);
  p[40] = 128;
  p[44] = 0x12;
  p[45] = 0x34;
  p[46] = static_cast<uint8_t>(sequence >> 8);
  p[47] = static_cast<uint8_t>(sequence);
  uint32_t sum = 0;
  for (size_t i = 8; i < 40; i += 2)
    sum += uint32_t(p[i]) << 8 | p[i + 1];
  sum += 8 + 58;
  PutChecksum(p, 42, Checksum(std::span(p).subspan(40), sum));
  return p;
}

class WireguardGoPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (FindProgram("wireguard-go").empty() || FindProgram("wg").empty())
      GTEST_SKIP() << "wireguard-go or wg is not installed";
    ns_ = std::make_unique<NetNamespace>("wg");
    link_ = ns_->LinkToHost();
    device_name_ = "nvwg" + std::to_string(::getpid() % 100000);
    peer_ = ns_->Start({"wireguard-go", "-f", device_name_},
                       {.log_file = "/dev/null", .env = {{"LOG_LEVEL", "error"}}});
    ASSERT_TRUE(peer_.Started());
    for (int i = 0; i < 100; ++i) {
      if (std::system(
              ("ip netns exec " + ns_->Name() + " wg show " + device_name_ + " >/dev/null 2>&1")
                  .c_str()) == 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::filesystem::path key_file =
        std::filesystem::temp_directory_path() / ("nvwg-key-" + std::to_string(::getpid()));
    std::ofstream(key_file) << Base64Of(peer_private_) << "\n";
    ns_->Run("wg set " + device_name_ + " listen-port 51820 private-key " + key_file.string());
    std::filesystem::remove(key_file);
    ns_->Run("ip addr add 198.51.100.1/24 dev " + device_name_);
    // nodad: an address still being checked for duplicates answers no ping.
    ns_->Run("ip -6 addr add 2001:db8:77::1/64 dev " + device_name_ + " nodad");
    ns_->Run("ip link set " + device_name_ + " up");

    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&any), &len);
    local_port_ = ntohs(any.sin_port);
  }

  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
  }

  // Our side: tunnel addresses 198.51.100.2 and 2001:db8:77::2, everything routed to the peer.
  void MakeDevice(TimerSettings timers = {}) {
    DeviceOptions options;
    options.timers = timers;
    DeviceHooks hooks;
    hooks.send_datagram = [this](const Device::Endpoint& to, std::span<const uint8_t> b) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(to.port());
      auto bytes = to.address().to_v4().to_bytes();
      std::memcpy(&addr.sin_addr, bytes.data(), 4);
      ::sendto(socket_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    };
    hooks.deliver_packet = [this](std::span<const uint8_t> p) {
      delivered_.emplace_back(p.begin(), p.end());
    };
    hooks.log_error = [this](std::string_view line) { errors_.emplace_back(line); };
    device_ = std::make_unique<Device>(options, std::move(hooks));
  }

  std::string OurConfig(const Key& peer_public) const {
    return "private_key=" + HexOf(our_private_) + "\npublic_key=" + HexOf(peer_public) +
           "\nendpoint=" + link_.inside_ip + ":51820\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n";
  }

  // Runs the device on the socket and its timers for `limit`, or until `done` holds.
  template <class Done>
  void Run(std::chrono::milliseconds limit, Done done) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && !done()) {
      pollfd fd{socket_, POLLIN, 0};
      ::poll(&fd, 1, 20);
      if (fd.revents & POLLIN) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) {
          boost::asio::ip::address_v4::bytes_type b;
          std::memcpy(b.data(), &from.sin_addr, 4);
          device_->OnDatagram({buf, static_cast<size_t>(n)},
                              {boost::asio::ip::address_v4(b), ntohs(from.sin_port)}, Clock::now());
        }
      }
      auto due = device_->NextDeadline();
      if (due && *due <= Clock::now()) device_->OnTimer(Clock::now());
    }
  }

  std::string Wg(const std::string& args) {
    return Shell("ip netns exec " + ns_->Name() + " wg " + args + " 2>&1");
  }

  Key our_private_ = NewPrivateKey();
  Key peer_private_ = NewPrivateKey();
  std::unique_ptr<NetNamespace> ns_;
  NetNamespace::HostLink link_;
  std::string device_name_;
  PeerProcess peer_;
  int socket_ = -1;
  uint16_t local_port_ = 0;
  std::unique_ptr<Device> device_;
  std::vector<std::vector<uint8_t>> delivered_;
  std::vector<std::string> errors_;
  std::string ping_output_;
  bool answered_ = false;
};

TEST_F(WireguardGoPeer, OurInitiationCarriesPingsOverBothFamilies) {
  ns_->Run("wg set " + device_name_ + " peer " + Base64Of(PublicKey(our_private_)) +
           " allowed-ips 198.51.100.2/32,2001:db8:77::2/128");
  MakeDevice();
  ASSERT_FALSE(device_->Configure(OurConfig(PublicKey(peer_private_)), Clock::now()));
  const uint8_t data[] = {'n', 'v', 'w', 'g'};
  device_->SendPacket(Echo4("198.51.100.2", "198.51.100.1", 8, 1, data), Clock::now());
  device_->SendPacket(Echo6("2001:db8:77::2", "2001:db8:77::1", 2), Clock::now());
  Run(std::chrono::seconds(8), [&] { return delivered_.size() >= 2; });
  ASSERT_EQ(delivered_.size(), 2u) << Wg("show");
  bool v4 = false, v6 = false;
  for (const auto& p : delivered_) {
    if (p[0] >> 4 == 4) v4 = p[9] == 1 && p[20] == 0 && p[27] == 1 && p.size() == 32;  // reply
    if (p[0] >> 4 == 6) v6 = p[6] == 58 && p[40] == 129 && p[47] == 2;
  }
  EXPECT_TRUE(v4);
  EXPECT_TRUE(v6);
  EXPECT_TRUE(errors_.empty());
  const std::string handshakes = Wg("show " + device_name_ + " latest-handshakes");
  EXPECT_EQ(handshakes.find("\t0\n"), std::string::npos) << handshakes;
}

TEST_F(WireguardGoPeer, AnsweringTheirInitiationCarriesTheirPing) {
  ns_->Run("wg set " + device_name_ + " peer " + Base64Of(PublicKey(our_private_)) +
           " allowed-ips 198.51.100.2/32 endpoint " + link_.host_ip + ":" +
           std::to_string(local_port_));
  MakeDevice();
  ASSERT_FALSE(device_->Configure(OurConfig(PublicKey(peer_private_)), Clock::now()));
  // The ping runs inside the namespace while this thread answers it as 198.51.100.2.
  std::thread ping([this] {
    ping_output_ = Shell("ip netns exec " + ns_->Name() + " ping -c 1 -W 6 198.51.100.2 2>&1");
  });
  Run(std::chrono::seconds(8), [&] {
    for (auto& p : delivered_) {
      if (p[0] >> 4 == 4 && p[9] == 1 && p[20] == 8) {
        const size_t header = (p[0] & 15) * 4;
        auto reply = Echo4("198.51.100.2", "198.51.100.1", 0, 0, std::span(p).subspan(header + 8));
        std::copy(p.begin() + header + 4, p.begin() + header + 8, reply.begin() + 24);
        reply[22] = reply[23] = 0;
        PutChecksum(reply, 22, Checksum(std::span(reply).subspan(20)));
        device_->SendPacket(reply, Clock::now());
        p.clear();
        answered_ = true;
      }
    }
    return answered_;
  });
  Run(std::chrono::milliseconds(500), [] { return false; });
  ping.join();
  EXPECT_TRUE(answered_);
  EXPECT_NE(ping_output_.find("1 received"), std::string::npos) << ping_output_;
}

TEST_F(WireguardGoPeer, WrongPeerKeyIsNeverAnswered) {
  ns_->Run("wg set " + device_name_ + " peer " + Base64Of(PublicKey(our_private_)) +
           " allowed-ips 198.51.100.2/32");
  TimerSettings quick;
  quick.rekey_timeout = std::chrono::seconds(1);
  MakeDevice(quick);
  ASSERT_FALSE(device_->Configure(OurConfig(PublicKey(NewPrivateKey())), Clock::now()));
  const uint8_t data[] = {1};
  device_->SendPacket(Echo4("198.51.100.2", "198.51.100.1", 8, 1, data), Clock::now());
  Run(std::chrono::milliseconds(3500), [] { return false; });
  EXPECT_TRUE(delivered_.empty());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "no handshake answer from " + link_.inside_ip +
                            ":51820 in 1 s: check keys and endpoint");
}

}  // namespace
}  // namespace tarsel::transport::wireguard
