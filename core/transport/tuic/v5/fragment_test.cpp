// Cutting UDP payloads into fragments and joining them again.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "common/utils/fake_clock_for_test.h"
#include "transport/tuic/v5/fragment.h"

namespace tarsel::transport::tuic::v5 {
namespace {

using namespace std::chrono_literals;
using FragClock = common::utils::testing::FakeClock<std::chrono::system_clock>;

Packet PayloadPacket(size_t size) {
  Packet p;
  p.assoc_id = 3;
  p.pkt_id = 0x4242;
  p.addr = NewAddressAddrPort(boost::asio::ip::make_address("192.0.2.7"), 53);
  for (size_t i = 0; i < size; ++i)
    p.data.push_back(static_cast<uint8_t>(i * 31 + i / 256));
  return p;
}

std::vector<Packet> Fragments(const Packet& whole, size_t size) {
  Result<std::vector<std::vector<uint8_t>>> datagrams = EncodeFragments(whole, size);
  EXPECT_TRUE(datagrams.ok()) << datagrams.error().text();
  std::vector<Packet> out;
  if (!datagrams.ok()) return out;
  for (const auto& d : *datagrams) {
    Result<Packet> p = DecodePacket(d);
    EXPECT_TRUE(p.ok()) << p.error().text();
    if (p.ok()) out.push_back(*p);
  }
  return out;
}

TEST(TuicV5Fragments, CutToTheFragmentSize) {
  const Packet big = PayloadPacket(3000);
  std::vector<Packet> frags = Fragments(big, kMaxFragmentPayload);
  ASSERT_EQ(frags.size(), 3u);
  const size_t sizes[] = {1168, 1168, 664};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frags[i].data.size(), sizes[i]);
    EXPECT_EQ(frags[i].frag_total, 3);
    EXPECT_EQ(frags[i].frag_id, i);
    EXPECT_EQ(frags[i].pkt_id, big.pkt_id);
    EXPECT_EQ(frags[i].assoc_id, big.assoc_id);
    EXPECT_EQ(frags[i].addr.type, i == 0 ? kAddressIPv4 : kAddressNone);
  }
  // A payload of exactly one fragment's size is one datagram.
  EXPECT_EQ(Fragments(PayloadPacket(kMaxFragmentPayload), kMaxFragmentPayload).size(), 1u);
}

TEST(TuicV5Fragments, RefusesWhatOneByteCannotNumber) {
  const Packet p = PayloadPacket(256);
  struct Case {
    size_t fragment_size;
    Error want;
  };
  const Case cases[] = {{0, kErrFragmentSize}, {1, kErrTooManyFragments}};
  for (const Case& c : cases) {
    auto r = EncodeFragments(p, c.fragment_size);
    ASSERT_FALSE(r.ok()) << c.fragment_size;
    EXPECT_EQ(r.error(), c.want) << c.fragment_size;
  }
  // 255 fragments still fit.
  auto most = EncodeFragments(PayloadPacket(255), 1);
  ASSERT_TRUE(most.ok());
  EXPECT_EQ(most->size(), 255u);
}

TEST(TuicV5DeFragger, JoinsInSlotOrder) {
  const Packet whole = PayloadPacket(3000);
  const std::vector<Packet> frags = Fragments(whole, 1168);
  struct Case {
    const char* name;
    std::vector<size_t> order;  // indexes fed, in order
    size_t completes_at;        // feed index that completes, or SIZE_MAX
  };
  const Case cases[] = {
      {"in order", {0, 1, 2}, 2},
      {"2, 0, 1", {2, 0, 1}, 2},
      {"duplicate before completion", {1, 1, 0, 2}, 3},
      {"duplicate after completion starts over", {0, 1, 2, 1}, 2},
      {"missing one", {0, 2}, SIZE_MAX},
  };
  for (const Case& c : cases) {
    DeFragger d;
    int completions = 0;
    for (size_t i = 0; i < c.order.size(); ++i) {
      std::optional<Packet> out = d.Feed(frags[c.order[i]]);
      if (!out) continue;
      ++completions;
      EXPECT_EQ(i, c.completes_at) << c.name;
      EXPECT_EQ(out->data, whole.data) << c.name;
      EXPECT_EQ(out->addr, whole.addr) << c.name;
      EXPECT_EQ(out->frag_total, 1) << c.name;
      EXPECT_EQ(out->frag_id, 0) << c.name;
    }
    EXPECT_EQ(completions, c.completes_at == SIZE_MAX ? 0 : 1) << c.name;
  }
}

TEST(TuicV5DeFragger, DropsWhatCannotBelong) {
  DeFragger d;
  Packet unfragmented = PayloadPacket(10);
  unfragmented.frag_total = 0;
  ASSERT_TRUE(d.Feed(unfragmented));  // FRAG_TOTAL 0 is complete

  Packet out_of_range = PayloadPacket(10);
  out_of_range.frag_total = 2;
  out_of_range.frag_id = 2;
  EXPECT_FALSE(d.Feed(out_of_range));

  // A fragment announcing another total for the same id drops the bag of three.
  const std::vector<Packet> three = Fragments(PayloadPacket(300), 100);
  const std::vector<Packet> four = Fragments(PayloadPacket(400), 100);
  EXPECT_FALSE(d.Feed(three[0]));
  EXPECT_FALSE(d.Feed(three[1]));
  EXPECT_FALSE(d.Feed(four[3]));
  EXPECT_FALSE(d.Feed(three[2]));  // starts a new bag of three: 0 and 1 are gone
  EXPECT_FALSE(d.Feed(three[0]));
  EXPECT_TRUE(d.Feed(three[1]));
}

TEST(TuicV5DeFragger, IsBounded) {
  // Fragments whose data would join to more than any UDP payload are dropped with their bag.
  {
    DeFragger d;
    Packet a = PayloadPacket(40000);
    a.frag_total = 2;
    Packet b = a;
    b.frag_id = 1;
    EXPECT_FALSE(d.Feed(a));
    EXPECT_FALSE(d.Feed(b));
    a.data.resize(100);
    b.data.resize(100);
    EXPECT_FALSE(d.Feed(b));  // a new bag: the first half went with the old one
    EXPECT_TRUE(d.Feed(a));
  }
  // Only so many packets are assembled at once; the one untouched longest goes.
  {
    DeFragger d;
    std::vector<Packet> firsts;
    for (int64_t i = 0; i <= kMaxPendingPackets; ++i) {
      Packet p = PayloadPacket(20);
      p.pkt_id = static_cast<uint16_t>(i);
      p.frag_total = 2;
      EXPECT_FALSE(d.Feed(p));
      firsts.push_back(p);
    }
    Packet second_of_oldest = firsts[0];
    second_of_oldest.frag_id = 1;
    EXPECT_FALSE(d.Feed(second_of_oldest));
    Packet second_of_newest = firsts.back();
    second_of_newest.frag_id = 1;
    EXPECT_TRUE(d.Feed(second_of_newest));
  }
}

TEST(TuicV5DeFragger, ForgetsAfterTenQuietSeconds) {
  FragClock::Set(1000s);
  BasicDeFragger<FragClock> d;
  const std::vector<Packet> frags = Fragments(PayloadPacket(300), 100);
  EXPECT_FALSE(d.Feed(frags[0]));
  FragClock::Set(1009s);
  EXPECT_FALSE(d.Feed(frags[1]));  // renews the age
  FragClock::Set(1018s);
  EXPECT_TRUE(d.Feed(frags[2]));

  EXPECT_FALSE(d.Feed(frags[0]));
  FragClock::Set(1030s);
  EXPECT_FALSE(d.Feed(frags[1]));
  EXPECT_FALSE(d.Feed(frags[2]));  // fragment 0 has expired
}

}  // namespace
}  // namespace tarsel::transport::tuic::v5
