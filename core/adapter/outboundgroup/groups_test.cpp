#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "adapter/outboundgroup/fallback.h"
#include "adapter/outboundgroup/load_balance.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/outboundgroup/urltest.h"
#include "constant/fake_proxy_for_test.h"
#include "constant/provider/fake_proxy_provider_for_test.h"

namespace tarsel::adapter::outboundgroup {
namespace {

using constant::AdapterType;
const std::string kUrl = "http://test.example/generate_204";

using constant::provider::testing::FakeProxyProvider;
using constant::testing::FakeProxy;
using ProxyList = FakeProxyProvider::ProxyList;

std::shared_ptr<FakeProxy> P(std::string name, uint16_t delay = 100, bool alive = true,
                             AdapterType type = AdapterType::Socks5) {
  auto p = std::make_shared<FakeProxy>(std::move(name), type, delay);
  p->alive = alive;
  return p;
}

// A provider over fixed proxies.
std::shared_ptr<FakeProxyProvider> Provider(
    ProxyList proxies, constant::provider::VehicleType vt = constant::provider::VehicleType::File) {
  return std::make_shared<FakeProxyProvider>("fake", std::move(proxies), vt, kUrl);
}

GroupBaseOption Base(std::shared_ptr<FakeProxyProvider> provider, std::string filter = "") {
  GroupBaseOption o;
  o.Name = "G";
  o.Filter = std::move(filter);
  o.EmptyFallback = P("COMPATIBLE", 0, true);
  o.Providers = {std::move(provider)};
  return o;
}

std::vector<std::string> Names(const std::vector<ProxyPtr>& list) {
  std::vector<std::string> out;
  for (const auto& p : list)
    out.push_back(p->Name());
  return out;
}

TEST(GroupBase, FiltersOrderByPatternThenProvider) {
  auto provider = Provider(ProxyList{P("US1"), P("HK1"), P("US2"), P("HK2")});
  auto g = NewSelector("", Base(provider, "HK`US"), false, kUrl).value();
  EXPECT_EQ(Names(g->GetProxies(false)), (std::vector<std::string>{"HK1", "HK2", "US1", "US2"}));
}

TEST(GroupBase, OverlappingPatternsOfTwoProvidersKeepOneMember) {
  auto a = Provider(ProxyList{P("A")});
  auto b = Provider(ProxyList{P("A"), P("B")});
  GroupBaseOption o = Base(a, "A`A|B");
  o.Providers.push_back(b);
  auto g = NewSelector("", o, false, kUrl).value();
  EXPECT_EQ(Names(g->GetProxies(false)), (std::vector<std::string>{"A", "B"}));
}

TEST(GroupBase, ExcludesAndEmptyFallback) {
  auto vmess = P("V", 10, true, AdapterType::Vmess);
  auto ss = P("S", 10, true, AdapterType::Shadowsocks);
  auto provider =
      Provider(ProxyList{vmess, ss, P("HK1")}, constant::provider::VehicleType::Compatible);
  GroupBaseOption o = Base(provider, "NOTHING");  // filters do not apply to the own list
  o.ExcludeType = "vmess|SHADOWSOCKS";
  auto g = NewSelector("", o, false, kUrl).value();
  EXPECT_EQ(Names(g->GetProxies(false)), (std::vector<std::string>{"HK1"}));

  GroupBaseOption all_out = Base(provider);
  all_out.ExcludeFilter = ".";
  auto empty = NewSelector("", all_out, false, kUrl).value();
  EXPECT_EQ(Names(empty->GetProxies(false)), (std::vector<std::string>{"COMPATIBLE"}));
}

TEST(GroupBase, BadPatternFailsTheGroup) {
  auto provider = Provider(ProxyList{});
  EXPECT_FALSE(NewSelector("", Base(provider, "HK`(["), false, kUrl).ok());
}

TEST(Selector, SetForceSetAndJson) {
  auto provider = Provider(ProxyList{P("A"), P("B")});
  auto g = NewSelector("missing", Base(provider), false, kDefaultTestURL).value();
  EXPECT_EQ(g->Now(), "A");
  EXPECT_EQ(g->Set("missing").text(), "proxy not exist");
  EXPECT_FALSE(g->Set("B"));
  EXPECT_EQ(g->Now(), "B");
  provider->SetProxies({P("A")});
  EXPECT_EQ(g->Now(), "A");
  provider->SetProxies({P("A"), P("B")});
  EXPECT_EQ(g->Now(), "B");
  g->ForceSet("");
  EXPECT_EQ(g->Now(), "A");
  EXPECT_EQ(g->MarshalJSON(),
            R"({"all":["A","B"],"emptyFallback":"COMPATIBLE","hidden":false,"icon":"",)"
            R"("now":"A","testUrl":"","type":"Selector"})");
}

TEST(URLTestGroup, PicksFastestAndHoldsWithinTolerance) {
  auto c = P("C", 0, false), a = P("A", 120), b = P("B", 100);
  auto provider = Provider(ProxyList{c, a, b});
  AutoGroupOption opt{false, kUrl, "*"};
  auto g = NewURLTest(50, Base(provider), opt).value();
  g->ForceSet("A");
  EXPECT_EQ(g->Now(), "A");  // the fixed member while alive
  g->ForceSet("");
  EXPECT_EQ(g->Now(), "A");  // B is faster by less than the tolerance
  b->delay = 60;
  EXPECT_EQ(g->Now(), "A");  // the choice is cached
  g->FailureCheck();         // a failure-triggered check forgets it
  EXPECT_EQ(g->Now(), "B");
  EXPECT_GE(provider->health_checks, 1);
}

TEST(URLTestGroup, ChoiceIsReusedForTenSeconds) {
  auto a = P("A", 100), b = P("B", 50);
  auto provider = Provider(ProxyList{a, b});
  auto now = std::make_shared<std::atomic<int64_t>>(0);  // milliseconds
  GroupBaseOption o = Base(provider);
  o.Now = [now] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
  };
  auto g = NewURLTest(0, o, {false, kUrl, "*"}).value();
  EXPECT_EQ(g->Now(), "B");
  a->delay = 10;
  now->store(9999);
  EXPECT_EQ(g->Now(), "B");
  const int touches = provider->touches;
  g->Unwrap(constant::Metadata{}, true);  // a reused choice still marks the provider as used
  EXPECT_EQ(provider->touches, touches + 1);
  now->store(10000);
  EXPECT_EQ(g->Now(), "A");
}

TEST(URLTestGroup, CurrentMemberInFirstPlaceCountsAsAbsent) {
  auto a = P("A", 120), b = P("B", 100);
  auto provider = Provider(ProxyList{a, b});
  auto g = NewURLTest(50, Base(provider), {false, kUrl, "*"}).value();
  g->ForceSet("A");
  EXPECT_EQ(g->Now(), "A");
  g->ForceSet("");
  EXPECT_EQ(g->Now(), "B");
  a->alive = false;
  b->alive = false;
  g->FailureCheck();
  EXPECT_EQ(g->Now(), "A");  // all dead: the first member
}

TEST(URLTestGroup, ErrorsAndJson) {
  auto provider = Provider(ProxyList{P("A")});
  GroupBaseOption o = Base(provider);
  o.EmptyFallback = nullptr;
  EXPECT_EQ(NewURLTest(0, o, {}).error().text(), "empty fallback proxy not exist");
  auto g = NewURLTest(0, Base(provider), {false, kUrl, "200-299"}).value();
  EXPECT_EQ(g->Set("nope").text(), "proxy not exist");
  EXPECT_EQ(g->MarshalJSON(),
            R"({"all":["A"],"emptyFallback":"COMPATIBLE","expectedStatus":"200-299",)"
            R"("fixed":"","hidden":false,"icon":"","now":"A",)"
            R"("testUrl":"http://test.example/generate_204","type":"URLTest"})");
}

TEST(FallbackGroup, LeavesDeadMemberAndDropsDeadFixedOne) {
  auto a = P("A", 10, false), b = P("B"), c = P("C");
  auto provider = Provider(ProxyList{a, b, c});
  auto g = NewFallback(Base(provider), {false, kUrl, "*"}).value();
  EXPECT_EQ(g->Now(), "B");
  EXPECT_FALSE(g->Set("C"));
  EXPECT_EQ(g->Now(), "C");
  c->alive = false;
  EXPECT_EQ(g->Now(), "A");  // fixed member dropped; nothing alive after it
  EXPECT_EQ(g->Now(), "B");
  a->alive = true;
  EXPECT_EQ(g->Now(), "A");  // back in first place
  EXPECT_NE(g->MarshalJSON().find(R"("type":"Fallback")"), std::string::npos);
}

TEST(LoadBalanceGroup, RoundRobinSkipsDeadMember) {
  auto a = P("A", 10, false), b = P("B"), c = P("C");
  auto provider = Provider(ProxyList{a, b, c});
  auto g = NewLoadBalance("round-robin", Base(provider), false, kUrl).value();
  constant::Metadata m;
  std::vector<std::string> used;
  for (int i = 0; i < 4; ++i)
    used.push_back(g->Unwrap(m, true)->Name());
  EXPECT_EQ(used, (std::vector<std::string>{"B", "C", "B", "C"}));
  EXPECT_FALSE(g->IsL3Protocol(m));
  EXPECT_EQ(g->Unwrap(m, true)->Name(), "B");  // IsL3Protocol did not advance
  b->alive = false;
  c->alive = false;
  EXPECT_EQ(g->Unwrap(m, true)->Name(), "A");
}

TEST(LoadBalanceGroup, ConsistentHashingKeepsOneSiteOnOneMember) {
  ProxyList members;
  for (int i = 0; i < 8; ++i)
    members.push_back(P("P" + std::to_string(i)));
  auto provider = Provider(members);
  auto g = NewLoadBalance("", Base(provider), false, kUrl).value();
  for (const char* site : {"example.com", "bbc.co.uk"}) {
    constant::Metadata one, two;
    one.Host = std::string("www.a.") + site;
    two.Host = std::string("mail.") + site;
    EXPECT_EQ(g->Unwrap(one, true)->Name(), g->Unwrap(two, true)->Name()) << site;
  }
  constant::Metadata sub;
  sub.Host = "a.b.bbc.co.uk";
  EXPECT_EQ(DestinationKey(&sub), "bbc.co.uk");
  constant::Metadata ip;
  ip.DstIP = boost::asio::ip::make_address("10.0.0.1");
  EXPECT_EQ(DestinationKey(&ip), "10.0.0.1");
}

TEST(LoadBalanceGroup, StrategyErrorsAndJson) {
  auto provider = Provider(ProxyList{P("A")});
  auto bad = NewLoadBalance("random", Base(provider), false, kUrl);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "unsupported strategy: random");
  EXPECT_TRUE(Is(bad.error(), ErrUnsupportedStrategy));
  auto g = NewLoadBalance("sticky-sessions", Base(provider), false, kUrl).value();
  EXPECT_TRUE(g->SupportUDP());
  EXPECT_EQ(g->MarshalJSON(),
            R"({"all":["A"],"emptyFallback":"COMPATIBLE","expectedStatus":"*","hidden":false,)"
            R"("icon":"","testUrl":"http://test.example/generate_204","type":"LoadBalance"})");
  EXPECT_EQ(JumpHash(12345, 0), 0);
  EXPECT_EQ(JumpHash(12345, 1), 0);
}

TEST(Groups, DisableUdpAndTheMemberInUseDecideUdpSupport) {
  auto provider = Provider(ProxyList{P("A")});
  for (bool disable : {false, true}) {
    std::vector<std::shared_ptr<GroupBase>> groups = {
        NewSelector("", Base(provider), disable, kUrl).value(),
        NewURLTest(0, Base(provider), {disable, kUrl, "*"}).value(),
        NewFallback(Base(provider), {disable, kUrl, "*"}).value(),
        NewLoadBalance("round-robin", Base(provider), disable, kUrl).value(),
    };
    for (const auto& g : groups)
      EXPECT_EQ(g->SupportUDP(), !disable) << constant::String(g->Type());
  }
}

TEST(FailureCounting, FiveFailuresWithinTheWindowTriggerOneCheck) {
  auto provider = Provider(ProxyList{P("A")});
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  GroupBaseOption o = Base(provider);
  o.Now = [now] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
  };
  auto g = NewFallback(o, {false, kUrl, "*"}).value();
  std::atomic<int> checks{0};
  auto check = [&] { ++checks; };
  auto fail = [&](const Error& e, AdapterType t = AdapterType::Socks5) {
    const long before = g.use_count();
    g->OnDialFailed(t, e, check);
    // The count runs in a thread that holds the group: wait until it lets go.
    for (int i = 0; i < 5000 && g.use_count() > before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const Error timeout = Error::New("i/o timeout");
  for (int i = 0; i < 4; ++i)
    fail(timeout);
  EXPECT_EQ(checks, 0);
  fail(timeout);
  EXPECT_EQ(checks, 1);
  fail(timeout, AdapterType::Direct);
  EXPECT_EQ(checks, 1);
  fail(Error::New("dial tcp: connection refused"));
  EXPECT_EQ(checks, 2);
  g->OnDialSuccess();
  fail(timeout);  // first of a new window at t=0
  now->store(6000);
  for (int i = 0; i < 4; ++i)
    fail(timeout);  // the first resets; three more do not reach five
  EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace tarsel::adapter::outboundgroup
