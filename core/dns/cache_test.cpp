#include "dns/cache.h"

#include <gtest/gtest.h>

#include "dns/client.h"
#include "dns/message/edns.h"

namespace tarsel::dns {
namespace {

namespace ip = boost::asio::ip;

ResourceRecord ARecord(const std::string& name, uint32_t ttl, const char* addr) {
  return message::MakeRecord(name, ttl, message::A{ip::make_address_v4(addr)});
}

struct FixedClock {
  Clock::time_point now = Clock::time_point(std::chrono::seconds(1'700'000'000));
  NowFunc Func() {
    return [this] { return now; };
  }
};

TEST(AnswerCache, StoresForTheSmallestTtlAndCountsDownPerSection) {
  FixedClock clock;
  auto cache = newCache(Config{});
  Message answer = Message::Query(1, "a.test.", message::type::kA);
  answer.header.response = true;
  answer.answer = {ARecord("a.test.", 300, "192.0.2.1"), ARecord("a.test.", 60, "192.0.2.2")};
  message::SetEdns0(answer, 1232, false);
  putMsgToCache(*cache, "a.test.", message::type::kA, message::rrclass::kINET, answer,
                clock.Func());

  auto hit = getMsgFromCache(*cache, "a.test.", message::type::kA, message::rrclass::kINET);
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.expires, clock.now + std::chrono::seconds(60));
  EXPECT_EQ(message::FindOpt(hit.msg), nullptr);  // OPT records are not stored
  updateMsgTTL(hit.msg, 40);
  EXPECT_EQ(hit.msg.answer[0].ttl, 280u);
  EXPECT_EQ(hit.msg.answer[1].ttl, 40u);
  setMsgTTL(hit.msg, 1);
  EXPECT_EQ(hit.msg.answer[0].ttl, 1u);

  // Names are kept as received: another letter case is another entry.
  EXPECT_FALSE(getMsgFromCache(*cache, "A.test.", message::type::kA, 1).found);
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
  const std::vector<Case> cases = {
      {"acme TXT",
       "_acme-challenge.x.test.",
       message::type::kTXT,
       0,
       {message::MakeRecord("_acme-challenge.x.test.", 60, message::TXT{{"t"}})},
       false},
      {"acme name asked for A",
       "_acme-challenge.x.test.",
       message::type::kA,
       0,
       {ARecord("_acme-challenge.x.test.", 60, "192.0.2.3")},
       true},
      {"empty NOERROR", "empty.test.", message::type::kA, 0, {}, false},
      {"TTL 0 among others",
       "zero.test.",
       message::type::kA,
       0,
       {ARecord("zero.test.", 0, "192.0.2.4"), ARecord("zero.test.", 50, "192.0.2.5")},
       false},
      {"SERVFAIL without records", "fail.test.", message::type::kA, 2, {}, true},
  };
  for (const auto& c : cases) {
    Message m = Message::Query(1, c.name, c.qtype);
    m.header.rcode = c.rcode;
    m.answer = c.answer;
    putMsgToCache(*cache, c.name, c.qtype, 1, m, clock.Func());
    auto hit = getMsgFromCache(*cache, c.name, c.qtype, 1);
    EXPECT_EQ(hit.found, c.stored) << c.what;
    if (c.rcode == 2) {
      EXPECT_EQ(hit.expires, clock.now + std::chrono::seconds(5));
    }
  }
}

TEST(MessageHelpers, EmptyAnswerAddressesAndLogText) {
  Message query = Message::Query(7, "www.test.", message::type::kA);
  Message empty = handleMsgWithEmptyAnswer(query);
  EXPECT_EQ(empty.header.id, 7);
  EXPECT_TRUE(empty.header.response && empty.header.recursion_desired &&
              empty.header.recursion_available && empty.header.authoritative);
  EXPECT_EQ(empty.header.rcode, 0);
  EXPECT_TRUE(empty.answer.empty());
  EXPECT_EQ(empty.question, query.question);

  Message answer = query;
  answer.answer = {message::MakeRecord("www.test.", 60, message::CNAME{"b.test."}),
                   ARecord("b.test.", 60, "192.0.2.1"), ARecord("b.test.", 60, "192.0.2.2")};
  EXPECT_EQ(msgToLogString(answer), "[192.0.2.1 192.0.2.2] A");

  Message https = Message::Query(1, "svc.test.", message::type::kHTTPS);
  ResourceRecord rr;
  rr.name = "svc.test.";
  rr.rrtype = message::type::kHTTPS;
  rr.data = message::SVCB{1,
                          ".",
                          {message::MakeSvcAlpn({"h2", "h3"}),
                           message::MakeSvcIpv4Hint({ip::make_address_v4("192.0.2.9")})}};
  https.answer = {rr};
  EXPECT_EQ(msgToLogString(https), "[alpn:h2,h3;ipv4hint] HTTPS");
}

TEST(ClientSubnet, KeepsOrOverridesTheOptionInTheOneOptRecord) {
  Message m = Message::Query(1, "x.test.", message::type::kA);
  Prefix p{ip::make_address("10.1.2.0"), 24};
  EXPECT_TRUE(setEdns0Subnet(m, p, false));
  Message before = m;
  EXPECT_FALSE(setEdns0Subnet(m, Prefix{ip::make_address("10.9.9.0"), 24}, false));
  EXPECT_EQ(m, before);
  m.extra.push_back(ARecord("glue.test.", 5, "192.0.2.1"));
  EXPECT_TRUE(setEdns0Subnet(m, Prefix{ip::make_address("2001:db8::"), 32}, true));
  ASSERT_EQ(m.extra.size(), 2u);
  const auto& options = std::get<message::OPT>(message::FindOpt(m)->data).options;
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].data, (std::vector<uint8_t>{0, 2, 32, 0, 0x20, 0x01, 0x0d, 0xb8}));
}

}  // namespace
}  // namespace tarsel::dns
