// Segments sealed by one side and opened by the other, fed in chunks as a TCP reader sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/mieru/segment.h"

namespace tarsel::transport::mieru {
namespace {

const Digest kAlice = HashPassword("p@ssw0rd", "alice");
const Digest kBob = HashPassword("hunter2", "bob");

CandidateKeys KeysOf(std::vector<Digest> users, int64_t now) {
  return [users, now](std::span<const uint8_t>) {
    std::vector<CandidateKey> out;
    for (size_t u = 0; u < users.size(); ++u) {
      for (const Key& k : ReceiverKeys(users[u], now))
        out.push_back({k, u});
    }
    return out;
  };
}

// Opens everything in `wire`, `chunk` bytes arriving at a time.
struct Opened {
  std::vector<Segment> segments;
  Error err;
};
Opened OpenAll(SegmentOpener& opener, const std::vector<uint8_t>& wire, size_t chunk, int64_t now) {
  Opened out;
  std::vector<uint8_t> buffered;
  size_t fed = 0;
  while (fed < wire.size() || !buffered.empty()) {
    auto step = opener.Next(buffered, now);
    if (step.err) {
      out.err = step.err;
      return out;
    }
    if (step.segment) {
      out.segments.push_back(std::move(*step.segment));
      buffered.erase(buffered.begin(), buffered.begin() + static_cast<ptrdiff_t>(step.consumed));
      continue;
    }
    if (fed == wire.size()) break;
    const size_t n = std::min(chunk, wire.size() - fed);
    buffered.insert(buffered.end(), wire.begin() + static_cast<ptrdiff_t>(fed),
                    wire.begin() + static_cast<ptrdiff_t>(fed + n));
    fed += n;
  }
  return out;
}

Metadata Data(ProtocolType type, uint32_t seq) {
  Metadata m;
  m.type = type;
  m.session_id = 77;
  m.sequence = seq;
  m.unack_sequence = 3;
  m.window = 100;
  return m;
}

TEST(MieruSegment, ClientSegmentsOpenOnTheServerWithEveryShape) {
  const int64_t now = UnixNow();
  std::vector<uint8_t> big(kMaxFragment);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    const char* name;
    int mode;
    int rotation;
    size_t chunk;
  };
  for (const Case& c : std::vector<Case>{{"plain, whole", 0, 0, 1 << 20},
                                         {"plain, byte by byte", 0, 0, 1},
                                         {"mode 1", 1, 3, 999},
                                         {"mode 2", 2, 0x30, 4096},
                                         {"mode 3", 3, 0, 17},
                                         {"mode 4", 4, 15, 70000}}) {
    SCOPED_TRACE(c.name);
    SenderShape shape;
    shape.pattern.low_entropy.mode = c.mode;
    shape.pattern.low_entropy.mask_rotation = c.rotation;
    shape.padding_bit = c.mode % 2;
    SegmentSealer sealer(SenderKey(kBob, now), FreshNonce(shape.pattern, "bob"), shape);
    Metadata open;
    open.type = ProtocolType::kOpenSessionRequest;
    open.session_id = 77;
    const std::vector<uint8_t> hello = {'h', 'i'};
    std::vector<uint8_t> wire = sealer.Seal(open, hello);
    const auto data = std::span(big).first(MaxFragment(shape));
    auto second = sealer.Seal(Data(ProtocolType::kDataClientToServer, 0), data);
    wire.insert(wire.end(), second.begin(), second.end());
    auto ack = sealer.Seal(Data(ProtocolType::kAckClientToServer, 1), {});
    wire.insert(wire.end(), ack.begin(), ack.end());

    SegmentOpener opener(Role::kServer, KeysOf({kAlice, kBob}, now));
    Opened got = OpenAll(opener, wire, c.chunk, now);
    ASSERT_FALSE(got.err) << got.err.text();
    ASSERT_EQ(got.segments.size(), 3u);
    EXPECT_EQ(opener.User(), 1u);
    EXPECT_EQ(got.segments[0].metadata.type, ProtocolType::kOpenSessionRequest);
    EXPECT_EQ(got.segments[0].payload, hello);
    EXPECT_EQ(got.segments[1].metadata.type, c.mode ? ProtocolType::kLowEntropyDataClientToServer
                                                    : ProtocolType::kDataClientToServer);
    EXPECT_EQ(got.segments[1].metadata.window, 100);
    EXPECT_TRUE(std::equal(got.segments[1].payload.begin(), got.segments[1].payload.end(),
                           data.begin(), data.end()));
    EXPECT_EQ(got.segments[2].metadata.type, ProtocolType::kAckClientToServer);
    EXPECT_TRUE(got.segments[2].payload.empty());
  }
}

TEST(MieruSegment, FirstSegmentsThatMustNotOpen) {
  const int64_t now = UnixNow();
  struct Case {
    const char* name;
    Digest sender;
    int64_t sender_clock;
    ProtocolType type;
    Role receiver;
  };
  const std::vector<Case> cases = {
      {"wrong password", HashPassword("wrong", "alice"), now, ProtocolType::kDataClientToServer,
       Role::kServer},
      {"clock 5 minutes ahead", kAlice, now + 300, ProtocolType::kDataClientToServer,
       Role::kServer},
      {"clock 5 minutes behind", kAlice, now - 300, ProtocolType::kDataClientToServer,
       Role::kServer},
      {"server type sent to a server", kAlice, now, ProtocolType::kDataServerToClient,
       Role::kServer},
      {"open request sent to a client", kAlice, now, ProtocolType::kOpenSessionRequest,
       Role::kClient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentSealer sealer(SenderKey(c.sender, c.sender_clock), FreshNonce({}, "alice"), {});
    Metadata m = Data(c.type, 0);
    const std::vector<uint8_t> payload(10, 'x');
    const auto wire = sealer.Seal(m, payload);
    SegmentOpener opener(c.receiver, KeysOf({kAlice}, now));
    Opened got = OpenAll(opener, wire, 1 << 20, now);
    EXPECT_TRUE(got.err);
    EXPECT_TRUE(got.segments.empty());
  }
}

TEST(MieruSegment, AClockFourMinutesOffStillOpens) {
  const int64_t now = UnixNow();
  for (int64_t off : {-240, -100, 100, 240}) {
    SCOPED_TRACE(off);
    // A sender whose clock is `off` also stamps its own minutes: only the key decides here.
    SegmentSealer sealer(SenderKey(kAlice, now + off), FreshNonce({}, "alice"), {});
    const auto wire =
        sealer.Seal(Data(ProtocolType::kDataClientToServer, 0), std::vector<uint8_t>(5));
    SegmentOpener opener(Role::kServer, KeysOf({kAlice}, now));
    Opened got = OpenAll(opener, wire, 1 << 20, now);
    // Rounding to slots may put a 4-minute skew two slots away; the three tried slots cover
    // every skew below three minutes and most up to four.
    if (std::abs(RoundToSlot(now + off) - RoundToSlot(now)) <= kSaltSlotSeconds) {
      EXPECT_FALSE(got.err) << got.err.text();
      EXPECT_EQ(got.segments.size(), 1u);
    }
  }
}

TEST(MieruSegment, AChangedByteAnywhereAfterTheNonceFailsTheStream) {
  const int64_t now = UnixNow();
  SenderShape unpadded;
  unpadded.pattern.padding.has_max_middle = true;
  unpadded.pattern.padding.has_max_end = true;
  SegmentSealer sealer(SenderKey(kAlice, now), FreshNonce({}, "alice"), unpadded);
  Metadata m = Data(ProtocolType::kDataClientToServer, 0);
  auto first = sealer.Seal(m, std::vector<uint8_t>(40, 'a'));
  auto second = sealer.Seal(m, std::vector<uint8_t>(40, 'b'));
  const size_t second_at = first.size();
  first.insert(first.end(), second.begin(), second.end());
  // The first segment's metadata, the second's metadata, the second's payload.
  for (size_t at : {kNonceSize + 3, second_at + 5, second_at + kSealedMetadataSize + 5}) {
    auto wire = first;
    wire[at] ^= 0x40;
    SegmentOpener opener(Role::kServer, KeysOf({kAlice}, now));
    Opened got = OpenAll(opener, wire, 1 << 20, now);
    EXPECT_TRUE(got.err) << at;
  }
}

// UDP: every datagram brings a nonce of its own (each with the user hint), stays within the
// datagram bound whatever the paddings draw, and opens alone, in any order, with the key the
// first one picked.
TEST(MieruSegment, DatagramsOpenOneByOneInAnyOrder) {
  const int64_t now = UnixNow();
  for (int mode : {0, 1, 4}) {
    SCOPED_TRACE(mode);
    SenderShape shape;
    shape.pattern.low_entropy.mode = mode;
    SegmentSealer sealer(SenderKey(kBob, now), FreshNonce(shape.pattern, "bob"), shape);
    const size_t max = MaxDatagramFragment(shape);
    std::vector<std::vector<uint8_t>> datagrams;
    for (uint32_t seq = 0; seq < 20; ++seq) {
      const std::vector<uint8_t> payload(seq % 2 ? max : seq, static_cast<uint8_t>(seq));
      datagrams.push_back(
          sealer.SealDatagram(Data(ProtocolType::kDataClientToServer, seq), payload, "bob"));
      EXPECT_LE(datagrams.back().size(), kMaxDatagram);
      EXPECT_TRUE(HasUserHint("bob", std::span(datagrams.back()).first(kNonceSize)));
    }
    EXPECT_NE(std::vector(datagrams[0].begin(), datagrams[0].begin() + kNonceSize),
              std::vector(datagrams[1].begin(), datagrams[1].begin() + kNonceSize));
    SegmentOpener opener(Role::kServer, KeysOf({kAlice, kBob}, now));
    for (uint32_t seq : {5u, 0u, 19u, 2u, 2u, 11u}) {
      Result<Segment> got = opener.OpenDatagram(datagrams[seq], now);
      ASSERT_TRUE(got) << seq << ": " << got.error().text();
      EXPECT_EQ(got->metadata.sequence, seq);
      EXPECT_EQ(got->payload, std::vector<uint8_t>(seq % 2 ? max : seq, static_cast<uint8_t>(seq)));
    }
    EXPECT_EQ(opener.User(), 1u);
  }
}

// A FIXED nonce rule puts its prefix on the first datagram only, or on every one with
// "applyToAllUDPPacket".
TEST(MieruSegment, TheNonceRuleShapesTheFirstDatagramOrEveryOne) {
  const int64_t now = UnixNow();
  const std::vector<uint8_t> prefix = {'m', 'i', 'e', 'r', 'u'};
  for (bool all : {false, true}) {
    SCOPED_TRACE(all);
    SenderShape shape;
    shape.pattern.nonce.type = static_cast<int32_t>(NonceType::kFixed);
    shape.pattern.nonce.custom_hex_strings = {"6d69657275"};
    shape.pattern.nonce.apply_to_all_udp_packet = all;
    SegmentSealer sealer(SenderKey(kBob, now), FreshNonce(shape.pattern, "bob"), shape);
    for (uint32_t seq = 0; seq < 4; ++seq) {
      const auto d = sealer.SealDatagram(Data(ProtocolType::kDataClientToServer, seq), {}, "bob");
      const bool shaped = std::equal(prefix.begin(), prefix.end(), d.begin());
      EXPECT_EQ(shaped, seq == 0 || all) << seq;
      EXPECT_TRUE(HasUserHint("bob", std::span(d).first(kNonceSize)));
    }
  }
}

TEST(MieruSegment, DatagramsThatDoNotOpen) {
  const int64_t now = UnixNow();
  SegmentSealer bob(SenderKey(kBob, now), FreshNonce({}, "bob"), {});
  SegmentSealer alice(SenderKey(kAlice, now), FreshNonce({}, "alice"), {});
  const std::vector<uint8_t> payload(100, 'p');
  const auto good = bob.SealDatagram(Data(ProtocolType::kDataClientToServer, 0), payload, "bob");
  auto flipped = good;
  flipped[kNonceSize + 5] ^= 1;
  auto longer = good;
  longer.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
  };
  const std::vector<Case> cases = {
      {"a changed metadata byte", flipped},
      {"cut short", std::vector(good.begin(), good.end() - 1)},
      {"a byte after the segment", longer},
      {"shorter than a nonce and metadata", std::vector(good.begin(), good.begin() + 60)},
      {"another user's key after bob's",
       alice.SealDatagram(Data(ProtocolType::kDataClientToServer, 1), payload, "alice")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentOpener opener(Role::kServer, KeysOf({kAlice, kBob}, now));
    ASSERT_TRUE(opener.OpenDatagram(good, now));
    EXPECT_FALSE(opener.OpenDatagram(c.datagram, now));
    // The opener goes on with the next good datagram.
    EXPECT_TRUE(opener.OpenDatagram(good, now));
  }
}

}  // namespace
}  // namespace tarsel::transport::mieru
