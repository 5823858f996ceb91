// Packets of offloading TUN devices: runs of one TCP flow's segments written become one packet
// that cuts back into exactly those segments, nothing passes a packet of its own flow, and a
// run read cuts into whole segments as a segmenter would cut it.
#include "support/tun_offload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nerovik::testing {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kAck = 0x10, kPush = 0x08, kFin = 0x01;

uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}
uint32_t Sum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += Read16(p + i);
  if (n % 2) sum += uint32_t(p[n - 1]) << 8;
  return sum;
}
uint16_t Fold(uint32_t sum) {
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}
uint32_t Pseudo(const Bytes& p, size_t ip, size_t tcp_length) {
  if (ip == 20) return Sum(p.data() + 12, 8) + 6 + static_cast<uint32_t>(tcp_length);
  return Sum(p.data() + 8, 32) + 6 + static_cast<uint32_t>(tcp_length);
}
// Whether the IPv4 header and the TCP checksums hold.
bool ChecksumsHold(const Bytes& p) {
  const size_t ip = p[0] >> 4 == 4 ? 20 : 40;
  if (ip == 20 && Fold(Sum(p.data(), 20)) != 0xffff) return false;
  return Fold(Sum(p.data() + ip, p.size() - ip, Pseudo(p, ip, p.size() - ip))) == 0xffff;
}

struct Segment {
  uint32_t seq = 1000;
  size_t payload = 1200;
  uint8_t flags = kAck;
  uint32_t ack = 77;
  uint16_t window = 512;
  uint16_t source_port = 40000;
  bool v6 = false;
  Bytes options = {};
  uint8_t ttl = 64;
};

// A TCP segment with whole checksums; payload byte i of the flow is (seq + i) mod 251.
Bytes Tcp(const Segment& s) {
  const size_t ip = s.v6 ? 40 : 20, tcp = 20 + s.options.size();
  Bytes p(ip + tcp + s.payload, 0);
  if (s.v6) {
    p[0] = 0x60;
    Put16(&p[4], static_cast<uint32_t>(tcp + s.payload));
    p[6] = 6;
    p[7] = s.ttl;
    p[23] = 1;  // 2001:db8::1 -> 2001:db8::2, roughly
    p[39] = 2;
  } else {
    p[0] = 0x45;
    Put16(&p[2], static_cast<uint32_t>(p.size()));
    Put16(&p[4], s.seq & 0xffff);  // an identification that differs per segment
    p[6] = 0x40;                   // DF
    p[8] = s.ttl;
    p[9] = 6;
    const uint8_t addresses[8] = {192, 0, 2, 1, 192, 0, 2, 2};
    std::memcpy(&p[12], addresses, 8);
    Put16(&p[10], static_cast<uint16_t>(~Fold(Sum(p.data(), 20))));
  }
  uint8_t* t = &p[ip];
  Put16(t, s.source_port);
  Put16(t + 2, 5201);
  Put32(t + 4, s.seq);
  Put32(t + 8, s.ack);
  t[12] = static_cast<uint8_t>(tcp / 4 << 4);
  t[13] = s.flags;
  Put16(t + 14, s.window);
  std::copy(s.options.begin(), s.options.end(), t + 20);
  for (size_t i = 0; i < s.payload; ++i)
    t[tcp + i] = static_cast<uint8_t>((s.seq + i) % 251);
  Put16(t + 16,
        static_cast<uint16_t>(~Fold(Sum(t, tcp + s.payload, Pseudo(p, ip, tcp + s.payload)))));
  return p;
}

// What the kernel makes of one write: the packet, or the segments its header cuts it into,
// each with its checksums completed.
std::vector<Bytes> Cut(std::span<const uint8_t> written) {
  const uint8_t* v = written.data();
  uint16_t header_length, segment, start, offset;
  std::memcpy(&header_length, v + 2, 2);
  std::memcpy(&segment, v + 4, 2);
  std::memcpy(&start, v + 6, 2);
  std::memcpy(&offset, v + 8, 2);
  Bytes whole(written.begin() + TunWriteBatch::kHeaderSize, written.end());
  if (v[1] == 0) {
    EXPECT_EQ(v[0], 0);
    return {whole};
  }
  EXPECT_EQ(v[0], 1);  // a partial checksum
  const size_t ip = whole[0] >> 4 == 4 ? 20 : 40;
  EXPECT_EQ(v[1], ip == 20 ? 1 : 4);
  EXPECT_EQ(start, ip);
  EXPECT_EQ(offset, 16);
  if (ip == 20) {
    EXPECT_EQ(Fold(Sum(whole.data(), 20)), 0xffff) << "the IPv4 header checksum";
  }
  EXPECT_EQ(ip == 20 ? Read16(&whole[2]) : Read16(&whole[4]) + 40u, whole.size()) << "IP length";
  // The partial checksum is the whole packet's pseudo-header sum.
  EXPECT_EQ(Read16(&whole[ip + 16]), Fold(Pseudo(whole, ip, whole.size() - ip)));
  std::vector<Bytes> out;
  const uint32_t seq = Read32(&whole[ip + 4]);
  for (size_t at = header_length; at < whole.size(); at += segment) {
    const size_t n = std::min<size_t>(segment, whole.size() - at);
    Bytes s(whole.begin(), whole.begin() + header_length);
    s.insert(s.end(), whole.begin() + static_cast<ptrdiff_t>(at),
             whole.begin() + static_cast<ptrdiff_t>(at + n));
    Put32(&s[ip + 4], seq + static_cast<uint32_t>(at - header_length));
    if (at + n < whole.size()) s[ip + 13] &= static_cast<uint8_t>(~kPush);
    if (ip == 20) {
      Put16(&s[2], static_cast<uint32_t>(s.size()));
      Put16(&s[10], 0);
      Put16(&s[10], static_cast<uint16_t>(~Fold(Sum(s.data(), 20))));
    } else {
      Put16(&s[4], static_cast<uint32_t>(s.size() - 40));
    }
    Put16(&s[ip + 16], 0);
    Put16(&s[ip + 16],
          static_cast<uint16_t>(~Fold(Sum(&s[ip], s.size() - ip, Pseudo(s, ip, s.size() - ip)))));
    out.push_back(std::move(s));
  }
  return out;
}

// The segments' identity for comparing: everything but the IPv4 identification and checksum,
// which a segmenter renumbers.
Bytes Identity(Bytes p) {
  if (p[0] >> 4 == 4) {
    std::fill(p.begin() + 4, p.begin() + 6, 0);
    std::fill(p.begin() + 10, p.begin() + 12, 0);
  }
  return p;
}
std::vector<Bytes> Identities(std::vector<Bytes> packets) {
  for (Bytes& p : packets)
    p = Identity(std::move(p));
  return packets;
}

TEST(TunOffloadTest, JoinsRunsOfOneFlowThatCutBackIntoTheSegments) {
  const Bytes timestamps = {1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 7};
  struct Case {
    std::string name;
    std::vector<Segment> in;
    std::vector<size_t> writes;  // segments per write, in order
  };
  const auto run = [](uint32_t seq, int n, size_t payload = 1200) {
    std::vector<Segment> out;
    for (int i = 0; i < n; ++i)
      out.push_back({.seq = seq + static_cast<uint32_t>(i * payload), .payload = payload});
    return out;
  };
  auto with = [](std::vector<Segment> s, size_t i, auto change) {
    change(s[i]);
    return s;
  };
  const std::vector<Case> cases = {
      {"a run with a short last segment",
       with(run(1000, 4), 3, [](Segment& s) { s.payload = 300; }),
       {4}},
      {"a lone segment goes as it came", run(1000, 1), {1}},
      {"a gap in the sequence", with(run(1000, 3), 2, [](Segment& s) { s.seq += 1; }), {2, 1}},
      {"a short segment ends the run",
       with(with(run(1000, 3), 1, [](Segment& s) { s.payload = 10; }), 2,
            [](Segment& s) { s.seq = 1000 + 1200 + 10; }),
       {2, 1}},
      {"a longer segment does not join",
       with(run(1000, 2, 600), 1, [](Segment& s) { s.payload = 1200; }),
       {1, 1}},
      {"a push ends the run", with(run(1000, 3), 1, [](Segment& s) { s.flags |= kPush; }), {2, 1}},
      {"another acknowledgement", with(run(1000, 3), 2, [](Segment& s) { s.ack += 1; }), {2, 1}},
      {"another window", with(run(1000, 3), 1, [](Segment& s) { s.window = 1024; }), {1, 1, 1}},
      {"another TTL", with(run(1000, 2), 1, [](Segment& s) { s.ttl = 63; }), {1, 1}},
      {"other options",
       with(with(run(1000, 2), 0, [&](Segment& s) { s.options = timestamps; }), 1,
            [&](Segment& s) {
              s.options = timestamps;
              s.options[11] = 8;
            }),
       {1, 1}},
      {"the same options",
       with(with(run(1000, 2), 0, [&](Segment& s) { s.options = timestamps; }), 1,
            [&](Segment& s) { s.options = timestamps; }),
       {2}},
      {"a FIN is its own", with(run(1000, 3), 2, [](Segment& s) { s.flags |= kFin; }), {2, 1}},
      {"a bare acknowledgement between",
       [&] {
         auto s = run(1000, 3);
         s.insert(s.begin() + 1, Segment{.seq = 2200, .payload = 0});
         return s;
       }(),
       {1, 1, 2}},
      {"no more than an IPv4 packet holds", run(1000, 60), {54, 6}},
      {"IPv6",
       with(with(run(1000, 3), 0, [](Segment& s) { s.v6 = true; }), 1,
            [](Segment& s) { s.v6 = true; }),
       {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunWriteBatch batch;
    std::vector<Bytes> sent;
    for (const Segment& s : c.in) {
      sent.push_back(Tcp(s));
      ASSERT_TRUE(ChecksumsHold(sent.back()));
      batch.Add(sent.back());
    }
    ASSERT_EQ(batch.size(), c.writes.size());
    size_t next = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto segments = Cut(batch.Packet(i));
      ASSERT_EQ(segments.size(), c.writes[i]) << "write " << i;
      for (const Bytes& s : segments) {
        EXPECT_TRUE(ChecksumsHold(s));
        EXPECT_EQ(Identity(s), Identity(sent[next])) << "segment " << next;
        ++next;
      }
    }
  }
}

TEST(TunOffloadTest, FlowsRunSideBySideAndOtherPacketsPassAsTheyCame) {
  TunWriteBatch batch;
  const Bytes udp = [] {
    Bytes p = Tcp({});
    p[9] = 17;  // not TCP: never looked into
    return p;
  }();
  const Bytes a1 = Tcp({.seq = 1000}), b1 = Tcp({.seq = 5000, .source_port = 40001});
  const Bytes a2 = Tcp({.seq = 2200}), b2 = Tcp({.seq = 6200, .source_port = 40001});
  for (const Bytes* p : {&a1, &b1, &udp, &a2, &b2})
    batch.Add(*p);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(Identities(Cut(batch.Packet(0))), Identities({a1, a2}));
  EXPECT_EQ(Identities(Cut(batch.Packet(1))), Identities({b1, b2}));
  EXPECT_EQ(Cut(batch.Packet(2)), std::vector<Bytes>{udp});
  // Cleared, the buffers serve the next batch as new.
  batch.Clear();
  batch.Add(b2);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(Cut(batch.Packet(0)), std::vector<Bytes>{b2});
}

std::vector<Bytes> CutRead(Bytes read, bool& ok) {
  std::vector<Bytes> out;
  Bytes scratch;
  ok = CutTunRead(read, scratch,
                  [&](std::span<const uint8_t> p) { out.emplace_back(p.begin(), p.end()); });
  return out;
}

TEST(TunOffloadTest, ReadsCutIntoWholeSegments) {
  const auto flags = [](const Bytes& p) { return p[(p[0] >> 4 == 4 ? 20 : 40) + 13]; };
  for (bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    std::vector<Bytes> segments;
    TunWriteBatch batch;
    for (uint32_t i = 0; i < 3; ++i) {
      segments.push_back(Tcp({.seq = 1000 + i * 1200, .payload = i == 2 ? 500u : 1200u, .v6 = v6}));
      batch.Add(segments.back());
    }
    ASSERT_EQ(batch.size(), 1u);
    const auto written = batch.Packet(0);
    Bytes run(written.begin(), written.end());
    // A sender's run may carry FIN and PSH (for its last segment) and CWR (for its first).
    run[TunWriteBatch::kHeaderSize + (v6 ? 40 : 20) + 13] |= 0x80 | kPush | kFin;
    bool ok = false;
    auto cut = CutRead(run, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(cut.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(ChecksumsHold(cut[i])) << i;
      if (!v6) {
        EXPECT_EQ(Read16(&cut[i][4]), Read16(&cut[0][4]) + i) << "identification " << i;
      }
    }
    EXPECT_EQ(flags(cut[0]), 0x80 | kAck);
    EXPECT_EQ(flags(cut[1]), kAck);
    EXPECT_EQ(flags(cut[2]), kAck | kPush | kFin);
    // Else each is the segment sent, but for the checksum, which the flags changed.
    const size_t tcp = v6 ? 40 : 20;
    for (size_t i = 0; i < 3; ++i) {
      Bytes expected = segments[i];
      expected[tcp + 13] = flags(cut[i]);
      std::copy_n(&cut[i][tcp + 16], 2, &expected[tcp + 16]);
      EXPECT_EQ(Identity(cut[i]), Identity(expected)) << i;
    }
  }

  // One packet whose checksum the device left partial is completed; a whole one passes.
  const Bytes whole = Tcp({.payload = 333});
  Bytes partial(TunWriteBatch::kHeaderSize, 0);
  partial.insert(partial.end(), whole.begin(), whole.end());
  const uint16_t start = 20, offset = 16;
  partial[0] = 1;
  std::memcpy(&partial[6], &start, 2);
  std::memcpy(&partial[8], &offset, 2);
  Put16(&partial[TunWriteBatch::kHeaderSize + 36], Fold(Pseudo(whole, 20, whole.size() - 20)));
  bool ok = false;
  EXPECT_EQ(CutRead(partial, ok), std::vector<Bytes>{whole});
  EXPECT_TRUE(ok);
  Bytes plain(TunWriteBatch::kHeaderSize, 0);
  plain.insert(plain.end(), whole.begin(), whole.end());
  EXPECT_EQ(CutRead(plain, ok), std::vector<Bytes>{whole});
  EXPECT_TRUE(ok);

  // Headers that do not fit the packet: nothing comes out.
  Bytes no_segment = plain;
  no_segment[1] = 1;  // a TCPv4 run, but with no segment size
  Bytes past_end = partial;
  const uint16_t beyond = 400;
  std::memcpy(&past_end[6], &beyond, 2);
  for (const Bytes& bad : {no_segment, past_end, Bytes(5, 0)}) {
    EXPECT_TRUE(CutRead(bad, ok).empty());
    EXPECT_FALSE(ok);
  }
}

}  // namespace
}  // namespace nerovik::testing
