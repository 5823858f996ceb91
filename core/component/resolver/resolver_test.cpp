#include "component/resolver/resolver.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>

#include "common/net/deadline/pipe.h"
#include "component/dns/message/edns.h"

namespace tarsel::component::resolver {
namespace {

using boost::asio::ip::make_address;

// Runs a lookup coroutine to its end.
template <class T>
T Await(awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> awaitable<void> { out.emplace(co_await std::move(op)); }, boost::asio::detached);
  io.run();
  return std::move(*out);
}

// Answers every name with fixed addresses and records what it was asked.
class FakeResolver : public Resolver {
 public:
  explicit FakeResolver(bool usable = true) : usable_(usable) {}
  void ClearCache() override {}
  awaitable<Result<dns::message::Message>> ExchangeContext(dns::message::Message) override {
    co_return Error::New("not used by the lookups");
  }
  bool Invalid() const override { return usable_; }
  awaitable<Result<Addresses>> LookupIP(std::string host) override {
    asked.push_back("ip " + host);
    co_return Addresses{make_address("192.0.2.10"), make_address("2001:db8::10")};
  }
  awaitable<Result<Addresses>> LookupIPv4(std::string host) override {
    asked.push_back("v4 " + host);
    co_return Addresses{make_address("192.0.2.10")};
  }
  awaitable<Result<Addresses>> LookupIPv6(std::string host) override {
    asked.push_back("v6 " + host);
    co_return Addresses{make_address("2001:db8::10")};
  }
  void ResetConnection() override {}
  awaitable<Result<std::string>> ResolveECH(std::string) override { co_return std::string(); }

  std::vector<std::string> asked;

 private:
  bool usable_;
};

std::shared_ptr<const Hosts> Table(std::map<std::string, std::vector<std::string>> entries) {
  auto trie = std::make_shared<trie::DomainTrie<HostValue>>();
  for (auto& [pattern, texts] : entries)
    EXPECT_FALSE(trie->Insert(pattern, *NewHostValue(texts)));
  trie->Optimize();
  return std::make_shared<const Hosts>(std::move(trie));
}

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultHosts = Table({{"dual.example", {"10.0.0.1", "fd00::1"}},
                          {"alias.example", {"dual.example"}},
                          {"loop.example", {"loop2.example"}},
                          {"loop2.example", {"loop.example"}},
                          {"*.wild.example", {"x.wild.example"}},
                          {"+.suffix.example", {"10.0.0.9"}}});
    SystemResolver.store(system_);
    DisableIPv6 = false;
  }
  void TearDown() override {
    DefaultHosts = std::make_shared<const Hosts>();
    SystemResolver.store(nullptr);
    DisableIPv6 = true;
    SetIP4PEnable(false);
  }

  std::shared_ptr<FakeResolver> system_ = std::make_shared<FakeResolver>();
};

TEST_F(FacadeTest, HostsTableAnswersByFamily) {
  auto both = Await(LookupIPWithResolver("dual.example", nullptr));
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (Addresses{make_address("10.0.0.1"), make_address("fd00::1")}));
  EXPECT_EQ(*Await(LookupIPv4WithResolver("dual.example", nullptr)),
            Addresses{make_address("10.0.0.1")});
  EXPECT_EQ(*Await(LookupIPv6WithResolver("dual.example", nullptr)),
            Addresses{make_address("fd00::1")});
  // An alias is followed to the addresses; the alias search stops at the alias.
  EXPECT_EQ(*Await(LookupIPv4WithResolver("alias.example", nullptr)),
            Addresses{make_address("10.0.0.1")});
  auto alias = DefaultHosts.load()->Search("alias.example", true);
  ASSERT_TRUE(alias);
  EXPECT_TRUE(alias->IsDomain);
  EXPECT_EQ(alias->Domain, "dual.example");
  // Chains that return to themselves end as not found instead of looping.
  EXPECT_FALSE(DefaultHosts.load()->Search("loop.example", false));
  EXPECT_FALSE(DefaultHosts.load()->Search("a.wild.example", false));
  EXPECT_EQ(*Await(LookupIPv4WithResolver("deep.sub.suffix.example", nullptr)),
            Addresses{make_address("10.0.0.9")});
  EXPECT_TRUE(system_->asked.empty());

  DisableIPv6 = true;
  auto off = Await(LookupIPv6WithResolver("dual.example", nullptr));
  ASSERT_FALSE(off);
  EXPECT_TRUE(Is(off.error(), ErrIPv6Disabled));
}

TEST_F(FacadeTest, LiteralsAndFamilies) {
  struct Case {
    const char* host;
    bool v6;
    const char* want;  // nullptr: "ip version error"
  } cases[] = {
      {"192.0.2.1", false, "192.0.2.1"}, {"::ffff:192.0.2.1", false, "192.0.2.1"},
      {"2001:db8::1", false, nullptr},   {"2001:db8::1", true, "2001:db8::1"},
      {"192.0.2.1", true, nullptr},      {"::ffff:192.0.2.1", true, nullptr},
  };
  for (const auto& c : cases) {
    auto got = Await(c.v6 ? LookupIPv6WithResolver(c.host, nullptr)
                          : LookupIPv4WithResolver(c.host, nullptr));
    if (c.want) {
      ASSERT_TRUE(got) << c.host;
      EXPECT_EQ(*got, Addresses{make_address(c.want)}) << c.host;
    } else {
      ASSERT_FALSE(got) << c.host;
      EXPECT_TRUE(Is(got.error(), ErrIPVersion)) << c.host;
      EXPECT_EQ(got.error().text(), "ip version error");
    }
  }
  EXPECT_TRUE(system_->asked.empty());
}

TEST_F(FacadeTest, NamesGoToAUsableResolverElseTheSystemOne) {
  auto configured = std::make_shared<FakeResolver>();
  auto unusable = std::make_shared<FakeResolver>(false);
  ASSERT_TRUE(Await(LookupIPWithResolver("a.example", configured)));
  ASSERT_TRUE(Await(LookupIPWithResolver("b.example", unusable)));
  ASSERT_TRUE(Await(LookupIPWithResolver("c.example", nullptr)));
  DisableIPv6 = true;
  ASSERT_TRUE(Await(LookupIPWithResolver("d.example", configured)));
  ASSERT_TRUE(Await(LookupIPWithResolver("e.example", nullptr)));
  EXPECT_EQ(configured->asked, (std::vector<std::string>{"ip a.example", "v4 d.example"}));
  EXPECT_EQ(system_->asked,
            (std::vector<std::string>{"ip b.example", "ip c.example", "v4 e.example"}));
  EXPECT_TRUE(unusable->asked.empty());
}

TEST_F(FacadeTest, ResolvePicksByFamilyAndReportsEmptyAnswers) {
  auto v4 = Await(ResolveIPWithResolver("dual.example", nullptr));
  ASSERT_TRUE(v4);
  EXPECT_EQ(*v4, make_address("10.0.0.1"));
  auto v6 = Await(ResolveIPPrefer6WithResolver("dual.example", nullptr));
  ASSERT_TRUE(v6);
  EXPECT_EQ(*v6, make_address("fd00::1"));

  class Empty : public FakeResolver {
    awaitable<Result<Addresses>> LookupIPv4(std::string) override { co_return Addresses{}; }
  };
  auto none = Await(ResolveIPv4WithResolver("gone.example", std::make_shared<Empty>()));
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrIPNotFound));
  EXPECT_EQ(none.error().text(), "couldn't find ip: gone.example");
  // Identity survives further wrapping.
  EXPECT_TRUE(Is(Wrap(Errorf("dial: %w", none.error()), "outer"), ErrIPNotFound));
}

namespace msg = dns::message;

// Answers A queries with one address, or fails.
class FakeService : public Service {
 public:
  explicit FakeService(bool fail = false, int answers = 1) : fail_(fail), answers_(answers) {}
  awaitable<Result<msg::Message>> ServeMsg(msg::Message query) override {
    if (fail_) co_return Error::New("upstream down");
    msg::Message answer;
    answer.header.rcode = msg::rcode::kNameError;
    for (int i = 0; i < answers_; ++i) {
      answer.answer.push_back(msg::MakeRecord(
          query.question.at(0).name, 60, msg::A{boost::asio::ip::make_address_v4("192.0.2.1")}));
    }
    co_return answer;
  }

 private:
  bool fail_;
  int answers_;
};

std::vector<uint8_t> QueryBytes(uint16_t id, bool edns = false) {
  auto q = msg::Message::Query(id, "relay.example.", msg::type::kA);
  q.header.checking_disabled = true;
  if (edns) msg::SetEdns0(q, 1232, false);
  return *msg::Pack(q);
}

class RelayTest : public ::testing::Test {
 protected:
  void TearDown() override { DefaultService.store(nullptr); }
};

TEST_F(RelayTest, PacketAnswersAreRepliesAndFailuresAreServerFailures) {
  DefaultService.store(std::make_shared<FakeService>());
  auto packed = Await(RelayDnsPacket(QueryBytes(0x1234)));
  ASSERT_TRUE(packed) << packed.error().text();
  auto answer = msg::Unpack(*packed);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.id, 0x1234);
  EXPECT_TRUE(answer->header.response);
  EXPECT_TRUE(answer->header.recursion_desired);
  EXPECT_TRUE(answer->header.checking_disabled);
  EXPECT_EQ(answer->header.rcode, msg::rcode::kNameError);  // the service's own code
  ASSERT_EQ(answer->question.size(), 1u);
  EXPECT_EQ(answer->question[0].name, "relay.example.");

  DefaultService.store(std::make_shared<FakeService>(true));
  auto failed = msg::Unpack(*Await(RelayDnsPacket(QueryBytes(7))));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->header.id, 7);
  EXPECT_EQ(failed->header.rcode, msg::rcode::kServerFailure);
  EXPECT_EQ(failed->question.at(0).name, "relay.example.");

  DefaultService.store(nullptr);
  auto none = Await(ServeMsg(msg::Message::Query(1, "a.example.", msg::type::kA)));
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrIPNotFound));
  EXPECT_FALSE(Await(RelayDnsPacket({1, 2, 3})));  // malformed query
}

TEST_F(RelayTest, PacketAnswersAreTruncatedToTheRequestedSize) {
  DefaultService.store(std::make_shared<FakeService>(false, 100));
  auto plain = Await(RelayDnsPacket(QueryBytes(1)));
  ASSERT_TRUE(plain);
  EXPECT_LE(plain->size(), 512u);
  EXPECT_TRUE(msg::Unpack(*plain)->header.truncated);
  auto edns = Await(RelayDnsPacket(QueryBytes(1, true)));
  ASSERT_TRUE(edns);
  EXPECT_GT(edns->size(), 512u);
  EXPECT_LE(edns->size(), 1232u);
  auto unlimited = Await(relayDnsPacket(QueryBytes(1), 0));
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(msg::Unpack(*unlimited)->answer.size(), 100u);
  EXPECT_EQ(RequestUDPSize(*msg::Unpack(QueryBytes(1, true))), 1232);
  EXPECT_EQ(RequestUDPSize(*msg::Unpack(QueryBytes(1))), 512);
}

TEST_F(RelayTest, StreamRelayAnswersUntilAnOversizedLength) {
  DefaultService.store(std::make_shared<FakeService>());
  boost::asio::io_context io;
  auto [client, server] = common::net::deadline::Pipe(io.get_executor());
  Error relay_result = Error::New("not finished");
  bool relay_done = false;
  boost::asio::co_spawn(
      io,
      [&, server = server]() -> awaitable<void> {
        relay_result = co_await RelayDnsConn(server, std::chrono::seconds(0));
        relay_done = true;
      },
      boost::asio::detached);
  std::vector<uint16_t> ids;
  bool closed_after = false;
  boost::asio::co_spawn(
      io,
      [&, client = client]() -> awaitable<void> {
        for (uint16_t id : {11, 12}) {
          auto q = QueryBytes(id);
          std::vector<uint8_t> framed = {static_cast<uint8_t>(q.size() >> 8),
                                         static_cast<uint8_t>(q.size())};
          framed.insert(framed.end(), q.begin(), q.end());
          co_await client->Write(framed);
          uint8_t len[2];
          co_await client->Read(std::span(len, 1));
          co_await client->Read(std::span(len + 1, 1));
          std::vector<uint8_t> answer((size_t{len[0]} << 8) | len[1]);
          size_t got = 0;
          while (got < answer.size())
            got += (co_await client->Read(std::span(answer).subspan(got))).n;
          ids.push_back(msg::Unpack(answer)->header.id);
        }
        uint8_t oversized[2] = {0x40, 0x01};  // 16385
        co_await client->Write(oversized);
        uint8_t byte;
        closed_after =
            Is((co_await client->Read(std::span(&byte, 1))).err, common::net::conn::kEOF);
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(ids, (std::vector<uint16_t>{11, 12}));
  EXPECT_TRUE(relay_done);
  EXPECT_FALSE(relay_result);
  EXPECT_TRUE(closed_after);
}

TEST(SortationAddr, SplitsKeepingFormAndOrder) {
  Addresses in = {make_address("2001:db8::1"), make_address("::ffff:1.2.3.4"),
                  make_address("5.6.7.8"), make_address("fd00::2")};
  auto [v4, v6] = SortationAddr(in);
  EXPECT_EQ(v4, (Addresses{make_address("::ffff:1.2.3.4"), make_address("5.6.7.8")}));
  EXPECT_EQ(v6, (Addresses{make_address("2001:db8::1"), make_address("fd00::2")}));
}

TEST(HostValue, Construction) {
  EXPECT_EQ(NewHostValue({}).error().text(), "value is empty");
  EXPECT_EQ(NewHostValueByIPs({}).error().text(), "ip list is empty");
  EXPECT_EQ(NewHostValue({"localhost"}).error().text(), "invalid domain");
  auto alias = NewHostValue({".a.example."});
  ASSERT_TRUE(alias);
  EXPECT_TRUE(alias->IsDomain);
  EXPECT_EQ(alias->Domain, "a.example");
  EXPECT_EQ(alias->RandIP().error().text(), "value type is error");
  auto mapped = NewHostValue({"::ffff:1.2.3.4", "fd00::1"});
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->IPs, (Addresses{make_address("1.2.3.4"), make_address("fd00::1")}));
  EXPECT_FALSE(NewHostValue({"1.2.3.4", "not-an-ip"}));
}

TEST(IP4P, ConvertsOnlyWithTheSwitchAndThePrefix) {
  const auto ip4p = make_address("2001:0:0:0:0:1f90:c000:0201");
  EXPECT_EQ(LookupIP4P(ip4p, "443"), std::make_pair(ip4p, std::string("443")));
  SetIP4PEnable(true);
  EXPECT_EQ(LookupIP4P(ip4p, "443"),
            std::make_pair(make_address("192.0.2.1"), std::string("8080")));
  const auto other = make_address("2001:db8::1f90:c000:201");
  EXPECT_EQ(LookupIP4P(other, "53"), std::make_pair(other, std::string("53")));
  EXPECT_EQ(LookupIP4P(make_address("1.2.3.4"), "53"),
            std::make_pair(make_address("1.2.3.4"), std::string("53")));
  SetIP4PEnable(false);
}

TEST(SystemDnsBlacklist, AddRemoveAndQuery) {
  AddSystemDnsBlacklist({"198.18.0.1", "fdfe::1"});
  EXPECT_TRUE(IsSystemDnsBlacklisted({"8.8.8.8", "fdfe::1"}));
  RemoveSystemDnsBlacklist({"fdfe::1"});
  EXPECT_FALSE(IsSystemDnsBlacklisted({"8.8.8.8", "fdfe::1"}));
  EXPECT_TRUE(IsSystemDnsBlacklisted({"198.18.0.1"}));
  RemoveSystemDnsBlacklist({"198.18.0.1"});
}

}  // namespace
}  // namespace tarsel::component::resolver
