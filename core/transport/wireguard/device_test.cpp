// Two devices joined by an in-memory wire, on a clock the test moves: both roles of the
// handshake, cookies under load, replay and source checks, retries, rekeying.
#include "transport/wireguard/device.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace tarsel::transport::wireguard {
namespace {

using Clock = Device::Clock;
using Endpoint = Device::Endpoint;

std::string Hex(const Key& k) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : k) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<uint8_t> Ipv4Packet(const char* source, const char* destination, size_t payload) {
  std::vector<uint8_t> p(20 + payload, 0x5a);
  p[0] = 0x45;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = 64;
  p[9] = 17;
  auto s = boost::asio::ip::make_address_v4(source).to_bytes();
  auto d = boost::asio::ip::make_address_v4(destination).to_bytes();
  std::copy(s.begin(), s.end(), p.begin() + 12);
  std::copy(d.begin(), d.end(), p.begin() + 16);
  return p;
}

struct Side {
  Endpoint endpoint;
  Key private_key = NewPrivateKey();
  std::unique_ptr<Device> device;
  std::vector<std::vector<uint8_t>> delivered;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // Interface lines of its configuration after the private key.
  std::string interface;
};

class TwoDevices : public ::testing::Test {
 protected:
  struct Datagram {
    Endpoint from, to;
    std::vector<uint8_t> bytes;
  };

  void Make(Side& side, const Endpoint& endpoint, DeviceOptions options) {
    side.endpoint = endpoint;
    DeviceHooks hooks;
    hooks.send_datagram = [this, &side](const Endpoint& to, std::span<const uint8_t> b) {
      sent_.push_back({side.endpoint, to, {b.begin(), b.end()}});
      if (!drop_) wire_.push_back({side.endpoint, to, {b.begin(), b.end()}});
    };
    hooks.deliver_packet = [&side](std::span<const uint8_t> p) {
      side.delivered.emplace_back(p.begin(), p.end());
    };
    hooks.log_error = [&side](std::string_view line) { side.errors.emplace_back(line); };
    hooks.log_warning = [&side](std::string_view line) { side.warnings.emplace_back(line); };
    // Initiation timestamps follow the test's clock: a renewal a few (fake) seconds later must
    // carry a later timestamp, or the responder takes it for a replay.
    hooks.wall_clock = [this] {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch()));
    };
    side.device = std::make_unique<Device>(options, std::move(hooks));
  }

  void SetUp() override { Connect({}, {}); }

  // A is the client (everything routed to B), B the server holding 10.0.0.2/32 for A.
  void Connect(DeviceOptions a_options, DeviceOptions b_options,
               std::optional<Key> b_public_seen_by_a = std::nullopt, std::string a_extra = "") {
    Make(a_, Endpoint(boost::asio::ip::make_address("192.0.2.1"), 40000), a_options);
    Make(b_, Endpoint(boost::asio::ip::make_address("192.0.2.2"), 51820), b_options);
    const Key b_public = b_public_seen_by_a.value_or(PublicKey(b_.private_key));
    ASSERT_FALSE(a_.device->Configure(
        "private_key=" + Hex(a_.private_key) + "\n" + a_.interface + "public_key=" + Hex(b_public) +
            "\nendpoint=192.0.2.2:51820\nallowed_ip=0.0.0.0/0\n" + a_extra,
        now_));
    ASSERT_FALSE(b_.device->Configure("private_key=" + Hex(b_.private_key) + "\n" + b_.interface +
                                          "public_key=" + Hex(PublicKey(a_.private_key)) +
                                          "\nallowed_ip=10.0.0.2/32\n",
                                      now_));
    sent_.clear();
  }

  Side& At(const Endpoint& e) { return e == a_.endpoint ? a_ : b_; }

  void Pump() {
    while (!wire_.empty()) {
      Datagram d = std::move(wire_.front());
      wire_.pop_front();
      At(d.to).device->OnDatagram(d.bytes, d.from, now_);
    }
  }

  // Moves the clock in steps of 50 ms, running due timers and the wire at each.
  void Advance(std::chrono::milliseconds total) {
    const auto end = now_ + total;
    while (now_ < end) {
      now_ = std::min(end, now_ + std::chrono::milliseconds(50));
      for (Side* s : {&a_, &b_}) {
        auto due = s->device->NextDeadline();
        if (due && *due <= now_) s->device->OnTimer(now_);
      }
      Pump();
    }
  }

  size_t SentOfSize(size_t size) const {
    size_t n = 0;
    for (const auto& d : sent_)
      n += d.bytes.size() == size;
    return n;
  }

  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1));
  Side a_, b_;
  std::deque<Datagram> wire_;
  std::vector<Datagram> sent_;
  bool drop_ = false;
};

TEST_F(TwoDevices, HandshakeCarriesPacketsBothWays) {
  const auto up = Ipv4Packet("10.0.0.2", "198.51.100.1", 100);
  a_.device->SendPacket(up, now_);
  Pump();
  ASSERT_EQ(b_.delivered.size(), 1u);
  EXPECT_EQ(b_.delivered[0], up);
  ASSERT_GE(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].bytes.size(), kInitiationSize);
  EXPECT_EQ(sent_[1].bytes.size(), kResponseSize);
  // 120 bytes padded to 128, plus header and tag.
  EXPECT_EQ(sent_[2].bytes.size(), 16u + 128 + 16);

  const auto down = Ipv4Packet("198.51.100.1", "10.0.0.2", 1);
  b_.device->SendPacket(down, now_);
  Pump();
  ASSERT_EQ(a_.delivered.size(), 1u);
  EXPECT_EQ(a_.delivered[0], down);
  for (Side* s : {&a_, &b_}) {
    auto peers = s->device->Peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(peers[0].last_handshake);
    EXPECT_GT(peers[0].received_bytes, 0u);
  }
  EXPECT_EQ(SentOfSize(kInitiationSize), 1u);
}

TEST_F(TwoDevices, ResponderSendsOnlyOnceTheInitiatorConfirmedTheKeys) {
  drop_ = true;
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  drop_ = false;
  // B has heard nothing: its packet waits for a handshake of its own, which it cannot start
  // without an endpoint.
  b_.device->SendPacket(Ipv4Packet("198.51.100.1", "10.0.0.2", 10), now_);
  Pump();
  EXPECT_TRUE(a_.delivered.empty());
  // A's retry completes the handshake; A's data confirms B's keys, B's queued packet follows.
  Advance(std::chrono::seconds(6));
  EXPECT_EQ(b_.delivered.size(), 1u);
  EXPECT_EQ(a_.delivered.size(), 1u);
}

TEST_F(TwoDevices, WrongPeerKeyIsReportedOnceThenGivenUp) {
  Connect({}, {}, PublicKey(NewPrivateKey()));
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  Pump();
  Advance(std::chrono::seconds(100));
  EXPECT_TRUE(b_.delivered.empty());
  EXPECT_EQ(SentOfSize(kResponseSize), 0u);
  ASSERT_EQ(a_.errors.size(), 1u);
  EXPECT_EQ(a_.errors[0],
            "no handshake answer from 192.0.2.2:51820 in 5 s: check keys and endpoint");
  // One try every 5 to 5.333 s for 90 s, then nothing more.
  const size_t tries = SentOfSize(kInitiationSize);
  EXPECT_GE(tries, 17u);
  EXPECT_LE(tries, 19u);
  EXPECT_FALSE(a_.device->NextDeadline());
}

TEST_F(TwoDevices, CookieReplyUnderLoadStillConnects) {
  DeviceOptions loaded;
  loaded.handshakes_before_cookies = 0;
  Connect({}, loaded);
  // 100 bytes of payload: its data message is not mistaken for a 64-byte cookie reply.
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 100), now_);
  Pump();
  EXPECT_EQ(SentOfSize(kCookieReplySize), 1u);
  EXPECT_TRUE(b_.delivered.empty());
  // The retry carries mac2 from the cookie and is answered.
  Advance(std::chrono::seconds(6));
  EXPECT_EQ(b_.delivered.size(), 1u);
  EXPECT_EQ(SentOfSize(kCookieReplySize), 1u);
}

TEST_F(TwoDevices, ReplayedInitiationAndForeignSourcesAreDropped) {
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  Pump();
  const auto initiation = sent_[0];
  ASSERT_EQ(initiation.bytes.size(), kInitiationSize);
  Advance(std::chrono::seconds(1));
  const size_t before = sent_.size();
  b_.device->OnDatagram(initiation.bytes, initiation.from, now_);
  EXPECT_EQ(sent_.size(), before);  // no second response

  // A packet whose source is not among A's allowed IPs on B is not delivered.
  a_.device->SendPacket(Ipv4Packet("10.0.0.9", "198.51.100.1", 10), now_);
  Pump();
  EXPECT_EQ(b_.delivered.size(), 1u);

  // A transport message replayed is dropped.
  const auto data = sent_.back();
  ASSERT_EQ(data.bytes[0], kTransport);
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  Pump();
  EXPECT_EQ(b_.delivered.size(), 2u);
  b_.device->OnDatagram(sent_.back().bytes, sent_.back().from, now_);
  EXPECT_EQ(b_.delivered.size(), 2u);
}

TEST_F(TwoDevices, RekeyingKeepsTrafficFlowing) {
  DeviceOptions quick;
  quick.timers.rekey_after_time = std::chrono::seconds(2);
  quick.timers.reject_after_time = std::chrono::seconds(4);
  quick.timers.rekey_timeout = std::chrono::seconds(1);
  quick.timers.keepalive_timeout = std::chrono::seconds(1);
  quick.timers.rekey_attempt_time = std::chrono::seconds(10);
  Connect(quick, quick);
  size_t sent_up = 0, sent_down = 0;
  for (int i = 0; i < 60; ++i) {
    a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 40), now_);
    ++sent_up;
    Pump();
    if (!b_.delivered.empty()) {
      b_.device->SendPacket(Ipv4Packet("198.51.100.1", "10.0.0.2", 40), now_);
      ++sent_down;
    }
    Advance(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(b_.delivered.size(), sent_up);
  EXPECT_EQ(a_.delivered.size(), sent_down);
  // 18 s of traffic with keys renewed every 2 s.
  EXPECT_GE(SentOfSize(kInitiationSize), 6u);
}

TEST_F(TwoDevices, PersistentKeepaliveOpensThePathAndRepeats) {
  Connect({}, {}, std::nullopt, "persistent_keepalive_interval=25\n");
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(SentOfSize(kInitiationSize), 1u);
  EXPECT_EQ(SentOfSize(kMinTransportSize), 1u);  // the keep-alive confirming the keys
  Advance(std::chrono::seconds(51));
  EXPECT_EQ(SentOfSize(kMinTransportSize), 3u);
  EXPECT_TRUE(b_.delivered.empty());
}

TEST_F(TwoDevices, NewPrivateKeyDropsTheSessions) {
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  Pump();
  ASSERT_EQ(b_.delivered.size(), 1u);
  ASSERT_FALSE(b_.device->Configure("private_key=" + Hex(NewPrivateKey()) + "\n", now_));
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  Pump();
  EXPECT_EQ(b_.delivered.size(), 1u);
}

// AmneziaWG: both sides disguise and sort the four messages the same way.
constexpr const char* kDisguise =
    "jc=2\njmin=3\njmax=4\ns1=3\ns2=5\ns3=7\ns4=9\nh1=100-103\nh2=200\nh3=300-301\n"
    "h4=400-499\ni1=<b 0xc0ffee><c>\n";

uint32_t HeaderAt(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}

TEST_F(TwoDevices, AmneziaDisguiseCarriesPacketsAndCookiesBothWays) {
  DeviceOptions loaded;
  loaded.handshakes_before_cookies = 0;
  a_.interface = b_.interface = kDisguise;
  Connect({}, loaded);
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 100), now_);
  Pump();
  // The signature datagram, two of junk, the initiation; the cookie reply comes back.
  ASSERT_EQ(sent_.size(), 5u);
  EXPECT_EQ(sent_[0].bytes, (std::vector<uint8_t>{0xc0, 0xff, 0xee, 0, 0, 0, 1}));
  for (size_t i : {1, 2}) {
    EXPECT_GE(sent_[i].bytes.size(), 3u);
    EXPECT_LE(sent_[i].bytes.size(), 4u);
  }
  ASSERT_EQ(sent_[3].bytes.size(), 3 + kInitiationSize);
  EXPECT_GE(HeaderAt(sent_[3].bytes, 3), 100u);
  EXPECT_LE(HeaderAt(sent_[3].bytes, 3), 103u);
  ASSERT_EQ(sent_[4].bytes.size(), 7 + kCookieReplySize);
  EXPECT_GE(HeaderAt(sent_[4].bytes, 7), 300u);
  EXPECT_LE(HeaderAt(sent_[4].bytes, 7), 301u);
  EXPECT_TRUE(b_.delivered.empty());

  // The retry carries mac2 and is answered; data flows both ways.
  Advance(std::chrono::seconds(6));
  ASSERT_EQ(b_.delivered.size(), 1u);
  b_.device->SendPacket(Ipv4Packet("198.51.100.1", "10.0.0.2", 1), now_);
  Pump();
  EXPECT_EQ(a_.delivered.size(), 1u);
  size_t responses = 0, transports = 0;
  for (const auto& d : sent_) {
    if (d.bytes.size() == 5 + kResponseSize && HeaderAt(d.bytes, 5) == 200) ++responses;
    const size_t size = d.bytes.size();
    const bool handshake =
        size == 3 + kInitiationSize || size == 5 + kResponseSize || size == 7 + kCookieReplySize;
    if (!handshake && size >= 9 + kMinTransportSize) {
      ++transports;
      EXPECT_GE(HeaderAt(d.bytes, 9), 400u);
      EXPECT_LE(HeaderAt(d.bytes, 9), 499u);
    }
    // Nothing goes out as plain WireGuard.
    EXPECT_NE(d.bytes.size(), kInitiationSize);
  }
  EXPECT_EQ(responses, 1u);
  EXPECT_GE(transports, 2u);
}

TEST_F(TwoDevices, AmneziaResponderWithAnotherHeaderDropsEverything) {
  a_.interface = kDisguise;
  b_.interface = std::string(kDisguise) + "h1=104\n";
  Connect({}, {});
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  Pump();
  Advance(std::chrono::seconds(12));
  for (const auto& d : sent_)
    EXPECT_EQ(d.from, a_.endpoint);  // B never answered
  EXPECT_TRUE(b_.delivered.empty());
  EXPECT_GE(SentOfSize(3 + kInitiationSize), 2u);
}

TEST_F(TwoDevices, AmneziaSettingsThatCannotBeSortedAreRefusedWhole) {
  const struct {
    const char* lines;
    const char* error;
  } cases[] = {
      {"h1=5\nh2=5\n", "h1 and h2 overlap"},
      {"h3=10-20\nh4=20-30\n", "h3 and h4 overlap"},
      {"h2=3\n", "h2 and h3 overlap"},  // the others keep 1, 3 and 4
      {"h1=20-10\n", "invalid h1 \"20-10\""},
      {"s1=10\ns2=66\n", "s1 + 56 = s2: initiation and response would have the same size"},
      {"jmin=10\njmax=5\n", "jmin 10 is larger than jmax 5"},
      {"jmax=70000\n", "jmax beyond the largest datagram (65507)"},
      {"s4=65476\n", "s4 makes messages larger than a datagram"},
      {"jc=-1\n", "invalid jc \"-1\""},
      {"i1=<x 3>\n", "invalid i1: unknown tag <x>"},
      {"i2=<b 0xabc>\n", "invalid i2: tag <b> wants 0x and an even number of hex digits"},
      {"i3=<r 0>\n", "invalid i3: tag <r> wants a count of 1 to 65507"},
      {"i4=<t\n", "invalid i4: a tag without \">\""},
      {"i5=abc\n", "invalid i5: a tag must start with \"<\""},
  };
  for (const auto& c : cases) {
    const Key key = NewPrivateKey();
    Make(a_, a_.endpoint, {});
    const Error err = a_.device->Configure("private_key=" + Hex(key) + "\n" + c.lines, now_);
    EXPECT_EQ(err ? err.text() : "accepted", c.error) << c.lines;
    EXPECT_FALSE(a_.device->identity()) << c.lines;
  }
  // A later text is checked against what is in force: h2 may not move onto h1's 100.
  Make(a_, a_.endpoint, {});
  ASSERT_FALSE(a_.device->Configure("h1=100\n", now_));
  const Error err = a_.device->Configure("h2=90-110\n", now_);
  EXPECT_EQ(err ? err.text() : "accepted", "h1 and h2 overlap");
}

TEST_F(TwoDevices, LaterAmneziaKeysAreWarnedAndIgnored) {
  a_.interface = "j1=<b 0x01>\nitime=60\n";
  b_.interface = "";
  Connect({}, {});
  EXPECT_EQ(a_.warnings,
            (std::vector<std::string>{"j1 is not supported by this engine and is ignored",
                                      "itime is not supported by this engine and is ignored"}));
  a_.device->SendPacket(Ipv4Packet("10.0.0.2", "198.51.100.1", 10), now_);
  Pump();
  EXPECT_EQ(b_.delivered.size(), 1u);
  EXPECT_EQ(sent_[0].bytes.size(), kInitiationSize);
}

TEST_F(TwoDevices, WorkersSealInParallelAndKeepTheOrder) {
  DeviceOptions parallel;
  parallel.workers = 4;
  a_.interface = b_.interface = "s4=5\nh4=400-499\n";
  Connect(parallel, {});
  std::vector<std::vector<uint8_t>> packets;
  for (size_t i = 0; i < 320; ++i) {
    auto p = Ipv4Packet("10.0.0.2", "198.51.100.1", 2 + i % 97);
    p[20] = static_cast<uint8_t>(i);
    p[21] = static_cast<uint8_t>(i >> 8);
    packets.push_back(std::move(p));
  }
  // Batches of 16, the first waiting for the handshake.
  for (size_t at = 0; at < packets.size(); at += 16) {
    std::vector<std::span<const uint8_t>> batch;
    for (size_t i = at; i < at + 16; ++i)
      batch.emplace_back(packets[i]);
    a_.device->SendPackets(batch, now_);
    Pump();
  }
  EXPECT_EQ(b_.delivered, packets);
}

}  // namespace
}  // namespace tarsel::transport::wireguard
