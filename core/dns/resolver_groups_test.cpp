// The resolver's upstream groups against scripted loopback upstreams: the nameserver policy,
// the fallback group with its address and domain filters, lazy fallback, the wait for IPv6
// answers in a dual lookup, and the failure of a whole group. Delays are long against the
// resolver's own waits, so the outcome never depends on how busy the machine is.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <thread>

#include "constant/rule.h"
#include "dns/resolver.h"
#include "dns/scripted_upstream_for_test.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using component::dns::message::type::kA;
using component::dns::message::type::kAAAA;
using component::dns::message::type::kTXT;
using testing::Reply;
using testing::ScriptedUpstream;

// Addresses in 10.0.0.0/8 are the ones a main answer must not carry.
class TenNetFilter : public constant::IpMatcher {
 public:
  bool MatchIp(const asio::ip::address& ip) const override {
    return ip.is_v4() && ip.to_v4().to_bytes()[0] == 10;
  }
};

// Names ending in `suffix`.
class SuffixMatcher : public constant::DomainMatcher {
 public:
  explicit SuffixMatcher(std::string suffix) : suffix_(std::move(suffix)) {}
  bool MatchDomain(const std::string& domain) const override { return domain.ends_with(suffix_); }

 private:
  std::string suffix_;
};

std::vector<std::string> Texts(const Addresses& ips) {
  std::vector<std::string> out;
  for (const auto& ip : ips)
    out.push_back(ip.to_string());
  return out;
}

class ResolverGroups : public ::testing::Test {
 protected:
  ResolverGroups() {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ResolverGroups() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Runs `op` on the io_context and waits for it.
  template <class T>
  T Run(asio::awaitable<T> op) {
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return *asio::co_spawn(io_, wrapped(std::move(op)), asio::use_future).get();
  }

  Result<std::vector<std::string>> LookupIPv4(const std::shared_ptr<Resolver>& r,
                                              const std::string& host) {
    auto ips = Run(r->LookupIPv4(host));
    if (!ips) return ips.error();
    return Texts(*ips);
  }

  // Waits (a bounded while) until `upstream` has seen `n` queries for the question.
  static bool SeesQueries(const ScriptedUpstream& upstream, const std::string& name, uint16_t qtype,
                          int n) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (upstream.Queries(name, qtype) >= n) return true;
    }
    return false;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  ScriptedUpstream main_{io_};
  ScriptedUpstream fallback_{io_};
  ScriptedUpstream policy_{io_};
  ScriptedUpstream other_{io_};
};

TEST_F(ResolverGroups, PolicyWinsOverTheFallbackFiltersForEveryQuestionType) {
  for (const std::string name : {"policy.test", "www.matcher.test"}) {
    main_.Script(name, kA, {.addresses = {"192.0.2.1"}});
    fallback_.Script(name, kA, {.addresses = {"198.51.100.1"}});
    policy_.Script(name, kA, {.addresses = {"10.9.9.9"}});  // the fallback filter's range
    policy_.Script(name, kTXT, {.txt = {"from policy"}});
  }
  main_.Script("main.test", kA, {.addresses = {"192.0.2.1"}});
  main_.Script("main.test", kTXT, {.txt = {"from main"}});

  Config cfg;
  cfg.Main = {main_.Server()};
  cfg.Fallback = {fallback_.Server()};
  cfg.FallbackIPFilter = {std::make_shared<TenNetFilter>()};
  cfg.FallbackDomainFilter = {std::make_shared<SuffixMatcher>(".test")};
  // A domain entry, then a matcher entry: two policies, asked in this order.
  cfg.Policy = {{"policy.test", nullptr, {policy_.Server()}},
                {"", std::make_shared<SuffixMatcher>("matcher.test"), {policy_.Server()}}};
  // The domain filter sends every other .test name to the fallback group only.
  fallback_.Script("main.test", kA, {.addresses = {"198.51.100.9"}});
  auto r = NewResolver(cfg).Main;

  for (const std::string name : {"policy.test", "www.matcher.test"}) {
    SCOPED_TRACE(name);
    auto ips = LookupIPv4(r, name);
    ASSERT_TRUE(ips) << ips.error().text();
    EXPECT_EQ(*ips, std::vector<std::string>{"10.9.9.9"});
    auto txt = Run(r->ExchangeContext(Message::Query(7, name + ".", kTXT)));
    ASSERT_TRUE(txt) << txt.error().text();
    ASSERT_EQ(txt->answer.size(), 1u);
    EXPECT_EQ(std::get<component::dns::message::TXT>(txt->answer[0].data).strings,
              std::vector<std::string>{"from policy"});
    EXPECT_EQ(main_.Queries(name, kA) + main_.Queries(name, kTXT), 0);
    EXPECT_EQ(fallback_.Queries(name, kA) + fallback_.Queries(name, kTXT), 0);
  }
  // Outside the policy the domain filter applies to addresses, and only to them.
  EXPECT_EQ(*LookupIPv4(r, "main.test"), std::vector<std::string>{"198.51.100.9"});
  EXPECT_EQ(main_.Queries("main.test", kA), 0);
  auto txt = Run(r->ExchangeContext(Message::Query(8, "main.test.", kTXT)));
  ASSERT_TRUE(txt) << txt.error().text();
  EXPECT_EQ(std::get<component::dns::message::TXT>(txt->answer.at(0).data).strings,
            std::vector<std::string>{"from main"});
  EXPECT_EQ(fallback_.Queries("main.test", kTXT), 0);
}

TEST_F(ResolverGroups, FallbackReplacesMainAnswersTheFilterRejects) {
  struct Case {
    std::string name;
    Reply main;
    Reply fallback;
    std::vector<std::string> want;  // empty: an error is wanted
    std::string error;
  } cases[] = {
      {"good.test",
       {.addresses = {"192.0.2.1", "192.0.2.2"}},
       {.addresses = {"198.51.100.1"}},
       {"192.0.2.1", "192.0.2.2"},
       ""},
      // One rejected address sends the whole question to the fallback group.
      {"mixed.test",
       {.addresses = {"192.0.2.1", "10.0.0.1"}},
       {.addresses = {"198.51.100.1"}},
       {"198.51.100.1"},
       ""},
      {"servfail.test",
       {.rcode = component::dns::message::rcode::kServerFailure},
       {.addresses = {"198.51.100.2"}},
       {"198.51.100.2"},
       ""},
      {"empty.test", {}, {.addresses = {"198.51.100.3"}}, {"198.51.100.3"}, ""},
      // The fallback's error is the answer's error.
      {"both-fail.test",
       {},
       {.rcode = component::dns::message::rcode::kRefused},
       {},
       "all DNS requests failed, first error: server failure: REFUSED"},
  };
  Config cfg;
  cfg.Main = {main_.Server()};
  cfg.Fallback = {fallback_.Server()};
  cfg.FallbackIPFilter = {std::make_shared<TenNetFilter>()};
  for (const auto& c : cases) {
    main_.Script(c.name, kA, c.main);
    fallback_.Script(c.name, kA, c.fallback);
  }
  auto r = NewResolver(cfg).Main;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ips = LookupIPv4(r, c.name);
    if (c.want.empty()) {
      ASSERT_FALSE(ips);
      EXPECT_EQ(ips.error().text(), c.error);
    } else {
      ASSERT_TRUE(ips) << ips.error().text();
      EXPECT_EQ(*ips, c.want);
    }
    // Without lazy query both groups are asked at once, whatever main answers. A failed
    // lookup is tried once more in the background, for the cache.
    const int asked = c.want.empty() ? 2 : 1;
    EXPECT_TRUE(SeesQueries(fallback_, c.name, kA, asked));
    EXPECT_TRUE(SeesQueries(main_, c.name, kA, asked));
  }

  // Questions other than addresses never use the fallback group.
  main_.Script("txt.test", kTXT, {.rcode = component::dns::message::rcode::kServerFailure});
  fallback_.Script("txt.test", kTXT, {.txt = {"fallback"}});
  auto txt = Run(r->ExchangeContext(Message::Query(9, "txt.test.", kTXT)));
  ASSERT_FALSE(txt);
  EXPECT_EQ(txt.error().text(), "all DNS requests failed, first error: server failure: SERVFAIL");
  EXPECT_EQ(fallback_.Queries("txt.test", kTXT), 0);
}

TEST_F(ResolverGroups, LazyFallbackIsAskedOnlyAfterMainWasRejected) {
  // Main answers late: a fallback asked at once would have its query in by then.
  main_.Script("slow-good.test", kA, {.addresses = {"192.0.2.1"}, .delay = 500ms});
  main_.Script("slow-bad.test", kA, {.addresses = {"10.0.0.1"}, .delay = 500ms});
  fallback_.Script("slow-good.test", kA, {.addresses = {"198.51.100.1"}});
  fallback_.Script("slow-bad.test", kA, {.addresses = {"198.51.100.2"}});
  Config cfg;
  cfg.Main = {main_.Server()};
  cfg.Fallback = {fallback_.Server()};
  cfg.FallbackIPFilter = {std::make_shared<TenNetFilter>()};
  cfg.FallbackLazyQuery = true;
  auto r = NewResolver(cfg).Main;

  EXPECT_EQ(*LookupIPv4(r, "slow-good.test"), std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(fallback_.Queries("slow-good.test", kA), 0);
  EXPECT_EQ(*LookupIPv4(r, "slow-bad.test"), std::vector<std::string>{"198.51.100.2"});
  EXPECT_EQ(fallback_.Queries("slow-bad.test", kA), 1);
}

TEST_F(ResolverGroups, DualLookupWaitsForIPv6OnlyAShortWhileAfterIPv4) {
  struct Case {
    std::string name;
    Reply a;
    Reply aaaa;
    std::vector<std::string> want;
    bool fails = false;
  } cases[] = {
      {"both.test",
       {.addresses = {"192.0.2.1"}},
       {.addresses = {"2001:db8::1"}},
       {"192.0.2.1", "2001:db8::1"}},
      // The IPv6 answer comes first and waits for the IPv4 one.
      {"early6.test",
       {.addresses = {"192.0.2.6"}, .delay = 50ms},
       {.addresses = {"2001:db8::6"}},
       {"192.0.2.6", "2001:db8::6"}},
      // The IPv6 answer comes long after the 100 ms wait: IPv4 alone, at once.
      {"late6.test",
       {.addresses = {"192.0.2.2"}},
       {.addresses = {"2001:db8::2"}, .delay = 3s},
       {"192.0.2.2"}},
      // IPv4 fails, IPv6 arrives within the wait: no error.
      {"only6.test", {}, {.addresses = {"2001:db8::3"}}, {"2001:db8::3"}},
      {"late-only6.test", {}, {.addresses = {"2001:db8::4"}, .delay = 3s}, {}},
      {"none.test", {}, {}, {}, true},
  };
  Config cfg;
  cfg.Main = {main_.Server()};
  for (const auto& c : cases) {
    main_.Script(c.name, kA, c.a);
    main_.Script(c.name, kAAAA, c.aaaa);
  }
  auto r = NewResolver(cfg).Main;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto ips = Run(r->LookupIP(c.name));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2s);  // never as long as the late answers take
    if (c.fails) {
      ASSERT_FALSE(ips);
      EXPECT_EQ(ips.error().text(), "couldn't find ip");
      continue;
    }
    ASSERT_TRUE(ips) << ips.error().text();
    EXPECT_EQ(Texts(*ips), c.want);
  }

  // A configured wait longer than the IPv6 delay gets both families.
  main_.Script("waited.test", kA, {.addresses = {"192.0.2.5"}});
  main_.Script("waited.test", kAAAA, {.addresses = {"2001:db8::5"}, .delay = 300ms});
  cfg.IPv6Timeout = 3000;
  auto patient = NewResolver(cfg).Main;
  auto ips = Run(patient->LookupIP("waited.test"));
  ASSERT_TRUE(ips) << ips.error().text();
  EXPECT_EQ(Texts(*ips), (std::vector<std::string>{"192.0.2.5", "2001:db8::5"}));
}

TEST_F(ResolverGroups, AGroupFailsOnlyWhenEveryUpstreamFails) {
  main_.Script("x.test", kA, {.rcode = component::dns::message::rcode::kRefused});
  other_.Script("x.test", kA, {.rcode = component::dns::message::rcode::kRefused, .delay = 100ms});
  fallback_.Script("x.test", kA, {.addresses = {"192.0.2.7"}, .delay = 50ms});
  policy_.Script("x.test", kA, {.silent = true});

  auto batch = [&](std::vector<NameServer> servers) {
    Config cfg;
    cfg.Main = std::move(servers);
    return Run(NewResolver(cfg).Main->ExchangeContext(Message::Query(1, "x.test.", kA)));
  };
  // Every upstream refuses: the first refusal in time is named.
  auto refused = batch({other_.Server(), main_.Server()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "all DNS requests failed, first error: server failure: REFUSED");
  // One answer wins over refusals and silence, without waiting for the silent one's time-out.
  const auto start = std::chrono::steady_clock::now();
  auto answered = batch({main_.Server(), policy_.Server(), fallback_.Server()});
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(msgToIP(*answered).at(0).to_string(), "192.0.2.7");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // No upstream at all.
  auto none = batch({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "all DNS requests failed");
}

// An upstream that never answers and has no time-out of its own: only the batch's bound ends
// its exchange, which notes how it ended.
class SilentClient : public dnsClient {
 public:
  std::string Address() const override { return "silent://"; }
  void ResetConnection() override {}
  awaitable<Result<Message>> ExchangeContext(const Message&) override {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    auto [ec] = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) cancelled = true;
    co_return ErrCanceled;
  }
  std::atomic<bool> cancelled{false};
};

TEST_F(ResolverGroups, ASingleSilentUpstreamFailsAtTheExchangeTimeOut) {
  auto silent = std::make_shared<SilentClient>();
  const auto start = std::chrono::steady_clock::now();
  BatchResult r = Run(batchExchange({silent}, Message::Query(1, "x.test.", kA)));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.text(), "all DNS requests failed, first error: context canceled");
  EXPECT_TRUE(silent->cancelled);
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7s);
}

}  // namespace
}  // namespace tarsel::dns
