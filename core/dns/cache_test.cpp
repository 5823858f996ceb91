/*
 * Checks the answer cache, the message helpers around it and the client-subnet operation, mostly
 * by storing a hand-built message and reading it back. The cache tests store through putMsgToCache
 * with a FixedClock and read through getMsgFromCache, which gives the message and its expiry, or
 * through lookupCache, which takes the time of the lookup as an argument. As the clock stands
 * still, expiry times compare exactly, and an expired entry is reached by passing a later time
 * instead of sleeping. Each test builds its own cache or messages, so their order does not matter.
 */
#include "dns/cache.h"

#include <gtest/gtest.h>

#include "component/dns/message/edns.h"
#include "dns/client.h"

namespace tarsel::dns {
namespace {

namespace ip = boost::asio::ip;

// The address must be valid dotted IPv4 text: make_address_v4 throws on anything else.
ResourceRecord ARecord(const std::string& name, uint32_t ttl, const char* addr) {
  return component::dns::message::MakeRecord(name, ttl,
                                             component::dns::message::A{ip::make_address_v4(addr)});
}

// The function that Func() returns holds a pointer to this object, so the clock must outlive it; a
// later change of `now` is seen through functions already handed out.
struct FixedClock {
  Clock::time_point now = Clock::time_point(std::chrono::seconds(1'700'000'000));
  NowFunc Func() {
    return [this] { return now; };
  }
};

TEST(AnswerCache, StoresForTheSmallestTtlAndCountsDownPerSection) {
  FixedClock clock;
  auto cache = newCache(Config{});
  Message answer = Message::Query(1, "a.test.", component::dns::message::type::kA);
  answer.header.response = true;
  answer.answer = {ARecord("a.test.", 300, "192.0.2.1"), ARecord("a.test.", 60, "192.0.2.2")};
  // The TTL field of an OPT record carries flags and not a lifetime, so the 60 seconds expected
  // below also require that this record is left out of the minimum.
  component::dns::message::SetEdns0(answer, 1232, false);
  putMsgToCache(*cache, "a.test.", component::dns::message::type::kA,
                component::dns::message::rrclass::kINET, answer, clock.Func());

  auto hit = getMsgFromCache(*cache, "a.test.", component::dns::message::type::kA,
                             component::dns::message::rrclass::kINET);
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.expires, clock.now + std::chrono::seconds(60));
  EXPECT_EQ(component::dns::message::FindOpt(hit.msg), nullptr);  // OPT records are not stored
  // The argument is the time left for the smallest TTL. With 40 of 60 seconds left, 20 have
  // passed, so 300 becomes 280 and 60 becomes 40.
  updateMsgTTL(hit.msg, 40);
  EXPECT_EQ(hit.msg.answer[0].ttl, 280u);
  EXPECT_EQ(hit.msg.answer[1].ttl, 40u);
  // In contrast to updateMsgTTL this sets one flat value, without keeping the differences between
  // records.
  setMsgTTL(hit.msg, 1);
  EXPECT_EQ(hit.msg.answer[0].ttl, 1u);

  // Names are kept as received: another letter case is another entry.
  EXPECT_FALSE(getMsgFromCache(*cache, "A.test.", component::dns::message::type::kA, 1).found);
}

TEST(AnswerCache, WhatIsNotStoredAndWhatIsStoredForFiveSeconds) {
  FixedClock clock;
  auto cache = newCache(Config{});
  struct Case {
    const char* what;
    std::string name;
    uint16_t qtype;
    uint16_t rcode;
    std::vector<ResourceRecord> answer;
    bool stored;
  };
  // The two acme cases share a name and differ in type, which shows that the name alone does not
  // keep an answer out. In the zero case a single TTL of 0 bars the whole message, although the
  // other record would last 50 seconds.
  const std::vector<Case> cases = {
      {"acme TXT",
       "_acme-challenge.x.test.",
       component::dns::message::type::kTXT,
       0,
       {component::dns::message::MakeRecord("_acme-challenge.x.test.", 60,
                                            component::dns::message::TXT{{"t"}})},
       false},
      {"acme name asked for A",
       "_acme-challenge.x.test.",
       component::dns::message::type::kA,
       0,
       {ARecord("_acme-challenge.x.test.", 60, "192.0.2.3")},
       true},
      {"empty NOERROR", "empty.test.", component::dns::message::type::kA, 0, {}, false},
      {"TTL 0 among others",
       "zero.test.",
       component::dns::message::type::kA,
       0,
       {ARecord("zero.test.", 0, "192.0.2.4"), ARecord("zero.test.", 50, "192.0.2.5")},
       false},
      {"SERVFAIL without records", "fail.test.", component::dns::message::type::kA, 2, {}, true},
  };
  // The cases share one cache, which works because no two of them have the same name and type; a
  // repeated pair could find the entry of an earlier case.
  for (const auto& c : cases) {
    Message m = Message::Query(1, c.name, c.qtype);
    m.header.rcode = c.rcode;
    m.answer = c.answer;
    putMsgToCache(*cache, c.name, c.qtype, 1, m, clock.Func());
    auto hit = getMsgFromCache(*cache, c.name, c.qtype, 1);
    EXPECT_EQ(hit.found, c.stored) << c.what;
    // This answer has no record to take a TTL from, so its lifetime is the fixed five seconds.
    if (c.rcode == 2) {
      EXPECT_EQ(hit.expires, clock.now + std::chrono::seconds(5));
    }
  }
}

// A hit is served by patching the stored wire form; the bytes must be those of the cached
// message made a reply (SetReply, authoritative, the OPT the service adds) and packed.
TEST(AnswerCache, PatchedReplyMatchesThePackedMessage) {
  FixedClock clock;
  auto cache = newCache(Config{});
  // The id 99 must not show up in a reply: the queries below use another one.
  Message stored = Message::Query(99, "www.test.", component::dns::message::type::kA);
  stored.header.response = true;
  stored.header.recursion_available = true;
  stored.header.authenticated_data = true;
  // The TTLs differ within and between sections to exercise the per-section countdown. After 45
  // seconds 15 are left: the answer section's 300 and 60 become 255 and 15, while the lone 3600
  // and 90 of the other sections each become 15.
  stored.answer = {component::dns::message::MakeRecord(
                       "www.test.", 300, component::dns::message::CNAME{"edge.cdn.test."}),
                   ARecord("edge.cdn.test.", 60, "192.0.2.1")};
  stored.ns = {component::dns::message::MakeRecord("cdn.test.", 3600,
                                                   component::dns::message::NS{"ns.cdn.test."})};
  stored.extra = {ARecord("ns.cdn.test.", 90, "192.0.2.53")};
  component::dns::message::SetEdns0(stored, 1232, true);
  putMsgToCache(*cache, "www.test.", component::dns::message::type::kA, 1, stored, clock.Func());

  struct Case {
    const char* what;
    int seconds_later;
    uint8_t opcode;
    bool rd, cd;
    // No value means a reply without an OPT record; otherwise the value is the DO bit of the one
    // added.
    std::optional<bool> opt;
  };
  const std::vector<Case> cases = {
      {"fresh, RD and CD from the query", 0, component::dns::message::opcode::kQuery, true, true,
       std::nullopt},
      {"counted down per section", 45, component::dns::message::opcode::kQuery, false, false,
       false},
      {"one second left", 59, component::dns::message::opcode::kQuery, true, false, true},
      {"expired: TTL 1", 61, component::dns::message::opcode::kQuery, true, false, true},
      {"another opcode keeps the cached RD and CD", 10, component::dns::message::opcode::kStatus,
       false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Message query = Message::Query(0xbeef, "www.test.", component::dns::message::type::kA);
    query.header.opcode = c.opcode;
    query.header.recursion_desired = c.rd;
    query.header.checking_disabled = c.cd;
    // Only the time passed in moves, so all cases read the same stored entry.
    auto hit = lookupCache(*cache, query.question.front(),
                           clock.now + std::chrono::seconds(c.seconds_later));
    ASSERT_TRUE(hit) << c.what;
    // The entry lives for 60 seconds, the smallest TTL in its three sections, so 59 is still fresh
    // and 61 has expired.
    EXPECT_EQ(hit->expired, c.seconds_later > 60) << c.what;

    // This is the slow path that serves as the reference. The stored message had an OPT record
    // with DO set, but the cache dropped it, so `c.opt` alone decides whether the reply has one.
    Message reply = hit->ToMessage();
    SetReply(reply, query);
    reply.header.authoritative = true;
    if (c.opt) component::dns::message::SetEdns0(reply, 1232, *c.opt);
    auto want = component::dns::message::Pack(reply, true);
    ASSERT_TRUE(want) << c.what;
    std::vector<uint8_t> got = {0xaa};  // appended to what is there
    ASSERT_TRUE(hit->AppendReply(query, c.opt, got)) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 1, got.end()), *want) << c.what;
  }

  // An extended response code lives in the OPT record, which the cache drops: such an answer
  // has no stored wire form and is packed from the message.
  Message badvers = stored;
  // The header has four bits for the response code. 16 needs a fifth, which travels in the OPT
  // record; without that record the code would read as 0, NOERROR.
  badvers.header.rcode = 16;
  putMsgToCache(*cache, "bad.test.", component::dns::message::type::kA, 1, badvers, clock.Func());
  auto hit = lookupCache(*cache, {"bad.test.", component::dns::message::type::kA, 1}, clock.now);
  ASSERT_TRUE(hit);
  std::vector<uint8_t> none;
  EXPECT_FALSE(hit->AppendReply(Message::Query(1, "bad.test.", component::dns::message::type::kA),
                                {}, none));
  // A refused call must leave the buffer as it was, so that the caller can still pack the message
  // into it.
  EXPECT_TRUE(none.empty());
}

TEST(MessageHelpers, EmptyAnswerAddressesAndLogText) {
  Message query = Message::Query(7, "www.test.", component::dns::message::type::kA);
  Message empty = handleMsgWithEmptyAnswer(query);
  EXPECT_EQ(empty.header.id, 7);
  EXPECT_TRUE(empty.header.response && empty.header.recursion_desired &&
              empty.header.recursion_available && empty.header.authoritative);
  EXPECT_EQ(empty.header.rcode, 0);
  EXPECT_TRUE(empty.answer.empty());
  EXPECT_EQ(empty.question, query.question);

  // The question stays that of the query, type A, and gives the last word of the log text; the
  // CNAME on the way to the addresses does not appear in it.
  Message answer = query;
  answer.answer = {component::dns::message::MakeRecord("www.test.", 60,
                                                       component::dns::message::CNAME{"b.test."}),
                   ARecord("b.test.", 60, "192.0.2.1"), ARecord("b.test.", 60, "192.0.2.2")};
  EXPECT_EQ(msgToLogString(answer), "[192.0.2.1 192.0.2.2] A");

  Message https = Message::Query(1, "svc.test.", component::dns::message::type::kHTTPS);
  ResourceRecord rr;
  rr.name = "svc.test.";
  rr.rrtype = component::dns::message::type::kHTTPS;
  // For the parameters the log text shows the alpn values but only the name of the address hint.
  rr.data = component::dns::message::SVCB{
      1,
      ".",
      {component::dns::message::MakeSvcAlpn({"h2", "h3"}),
       component::dns::message::MakeSvcIpv4Hint({ip::make_address_v4("192.0.2.9")})}};
  https.answer = {rr};
  EXPECT_EQ(msgToLogString(https), "[alpn:h2,h3;ipv4hint] HTTPS");
}

TEST(ClientSubnet, KeepsOrOverridesTheOptionInTheOneOptRecord) {
  Message m = Message::Query(1, "x.test.", component::dns::message::type::kA);
  Prefix p{ip::make_address("10.1.2.0"), 24};
  EXPECT_TRUE(setEdns0Subnet(m, p, false));
  Message before = m;
  // An option is already there and overriding is off, so the call must report false and leave the
  // whole message equal to its copy.
  EXPECT_FALSE(setEdns0Subnet(m, Prefix{ip::make_address("10.9.9.0"), 24}, false));
  EXPECT_EQ(m, before);
  // With a second extra record present, the size of 2 checked below shows that overriding reuses
  // the OPT record and keeps its neighbour.
  m.extra.push_back(ARecord("glue.test.", 5, "192.0.2.1"));
  EXPECT_TRUE(setEdns0Subnet(m, Prefix{ip::make_address("2001:db8::"), 32}, true));
  ASSERT_EQ(m.extra.size(), 2u);
  const auto& options =
      std::get<component::dns::message::OPT>(component::dns::message::FindOpt(m)->data).options;
  ASSERT_EQ(options.size(), 1u);
  // Two bytes of family (2 for IPv6), the source prefix 32, the scope prefix 0, then only the four
  // address bytes that 32 bits cover.
  EXPECT_EQ(options[0].data, (std::vector<uint8_t>{0, 2, 32, 0, 0x20, 0x01, 0x0d, 0xb8}));
}

}  // namespace
}  // namespace tarsel::dns
