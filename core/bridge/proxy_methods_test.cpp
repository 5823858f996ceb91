#include "bridge/proxy_methods.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/config_methods.h"
#include "bridge/test_calls.h"
#include "bridge/test_proxies.h"
#include "tunnel/statistic/manager.h"
#include "tunnel/statistic/tracker.h"
#include "tunnel/tunnel.h"

namespace tarsel::bridge {
namespace {

using testing::Call;
using testing::Text;

using testing::MemberProxy;

class ProxyMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = std::make_shared<MemberProxy>("A", 120);
    b_ = std::make_shared<MemberProxy>("B", 80);
    select_ = testing::NewSelectorProxy("Select", {a_, b_});
    balance_ = testing::NewLoadBalanceProxy("Balance", {a_, b_});
    tunnel::DefaultTunnel()->UpdateProxies(
        {{"A", a_}, {"B", b_}, {"Select", select_}, {"Balance", balance_}}, {});
  }
  void TearDown() override { tunnel::DefaultTunnel()->UpdateProxies({}, {}); }

  std::string Now(const std::shared_ptr<constant::Proxy>& group) {
    return Json::parse(group->MarshalJSON()).value("now", "");
  }

  std::shared_ptr<MemberProxy> a_, b_;
  std::shared_ptr<constant::Proxy> select_, balance_;
};

TEST_F(ProxyMethods, ChangeProxyAnswersEachFailureAndSwitchesTheGroup) {
  struct Case {
    std::string payload;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"group-name":"Missing","proxy-name":"A"})", "Not found group"},
      {R"({"group-name":"A","proxy-name":"B"})", "Group is not selectable"},
      {R"({"group-name":"Balance","proxy-name":"B"})", "Group is not selectable"},
      {R"({"group-name":"Select","proxy-name":"C"})", "proxy not exist"},
      {R"({"group-name":"Select","proxy-name":"B"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(onChangeProxy, Text(c.payload)), c.reply) << c.payload;
  }
  EXPECT_EQ(Now(select_), "B");
  EXPECT_NE(Call(onChangeProxy, Text("not json")), "");

  // An empty name clears the choice: the group goes back to its first member.
  EXPECT_EQ(Call(onChangeProxy, Text(R"({"group-name":"Select","proxy-name":""})")), "");
  EXPECT_EQ(Now(select_), "A");
}

TEST_F(ProxyMethods, ChangeProxyHoldsTheBridgeLockUntilItReplies) {
  std::unique_lock held(BridgeLock());
  std::promise<std::string> reply;
  auto answered = reply.get_future();
  std::thread caller([&] {
    onChangeProxy(Text(R"({"group-name":"Select","proxy-name":"B"})"),
                  [&](std::string text) { reply.set_value(std::move(text)); });
  });
  // The request's task waits for the lock, so nothing is answered while it is held.
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held.unlock();
  EXPECT_EQ(answered.get(), "");
  caller.join();
  // The background task released the lock.
  std::unique_lock again(BridgeLock());
  EXPECT_EQ(Now(select_), "B");
}

TEST_F(ProxyMethods, GetProxiesListsEveryProxyAndGroup) {
  Json proxies = Json::parse(onGetProxies(Json()).data_text);
  ASSERT_TRUE(proxies.is_object());
  EXPECT_EQ(proxies.size(), 4u);
  EXPECT_EQ(proxies["Select"]["type"], "Selector");
  EXPECT_EQ(proxies["A"]["type"], "Socks5");
}

// A proxy whose JSON text is broken.
class BrokenJsonProxy final : public constant::testing::FakeProxy {
 public:
  using FakeProxy::FakeProxy;
  std::string MarshalJSON() const override { return R"({"type":"Socks5")"; }
};

TEST_F(ProxyMethods, GetProxiesReplyKeepsItsBytes) {
  // A wrapped proxy whose name needs escaping and one whose JSON is broken, beside the plain
  // members and the groups.
  auto quoted = adapter::NewProxy(std::make_shared<MemberProxy>("Line \"7\" \u00e9", 50));
  auto broken = std::make_shared<BrokenJsonProxy>("Broken", constant::AdapterType::Http, 1);
  tunnel::DefaultTunnel()->UpdateProxies({{"A", a_},
                                          {"B", b_},
                                          {"Broken", broken},
                                          {"Select", select_},
                                          {"Balance", balance_},
                                          {quoted->Name(), quoted}},
                                         {});
  const Immediate result = onGetProxies(Json());
  const ActionResult reply{"7", "getProxies", result.data, result.code, 0, result.data_text};
  EXPECT_EQ(
      EncodeActionResult(reply).value_or(""),
      R"({"id":"7","method":"getProxies","data":{"A":{"type":"Socks5"},"B":{"type":"Socks5"},)"
      R"("Balance":{"alive":true,"all":["A","B"],"dialer-proxy":"","emptyFallback":"",)"
      R"("expectedStatus":"*","extra":{},"hidden":false,"history":[],"icon":"","interface":"",)"
      R"("mptcp":false,"name":"Balance","provider-name":"","routing-mark":0,"smux":false,)"
      R"("testUrl":"","tfo":false,"type":"LoadBalance","udp":true,"uot":false,"xudp":false},)"
      R"("Broken":{},)"
      R"("Line \"7\" é":{"alive":true,"dialer-proxy":"","extra":{},"history":[],"interface":"",)"
      R"("mptcp":false,"name":"Line \"7\" é","provider-name":"","routing-mark":0,"smux":false,)"
      R"("tfo":false,"type":"Socks5","udp":true,"uot":false,"xudp":false},)"
      R"("Select":{"alive":true,"all":["A","B"],"dialer-proxy":"","emptyFallback":"",)"
      R"("extra":{},"hidden":false,"history":[],"icon":"","interface":"","mptcp":false,)"
      R"("name":"Select","now":"A","provider-name":"","routing-mark":0,"smux":false,)"
      R"("testUrl":"","tfo":false,"type":"Selector","udp":true,"uot":false,"xudp":false}},)"
      R"("code":0,"Port":0})");
}

TEST_F(ProxyMethods, DelayTestsReportDelaysAndFailures) {
  EXPECT_EQ(
      Call(onAsyncTestDelay, Text(R"({"proxy-name":"B","test-url":"http://t/x","timeout":5000})")),
      R"({"url":"http://t/x","name":"B","value":80})");
  EXPECT_EQ(Call(onAsyncTestDelay, Text(R"({"proxy-name":"Nope","timeout":5000})")),
            R"({"url":"","name":"Nope","value":-1})");
  EXPECT_EQ(Call(onAsyncTestDelay, Text(R"({"proxy-name":"A","timeout":0})")),
            Json({{"url", DefaultTestURL()}, {"name", "A"}, {"value", -1}}).dump());
  // Without its own URL a test requests the default one.
  EXPECT_EQ(Call(onAsyncTestDelay, Text(R"({"proxy-name":"A","timeout":5000})")),
            Json({{"url", DefaultTestURL()}, {"name", "A"}, {"value", 120}}).dump());
  EXPECT_EQ(a_->LastURL(), DefaultTestURL());
  EXPECT_EQ(Call(onAsyncTestDelay, Text("{")), "");
}

TEST_F(ProxyMethods, AtMostFiftyDelayTestsRunAtOnce) {
  auto gate = std::make_shared<testing::DelayGate>();
  gate->open = false;
  auto slow = std::make_shared<MemberProxy>("Slow", 10, gate);
  tunnel::DefaultTunnel()->UpdateProxies({{"Slow", slow}}, {});

  constexpr int kTests = 60;
  std::atomic<int> answered{0};
  for (int i = 0; i < kTests; ++i) {
    onAsyncTestDelay(Text(R"({"proxy-name":"Slow","timeout":60000})"), [&](std::string text) {
      EXPECT_EQ(text, R"({"url":")" + DefaultTestURL() + R"(","name":"Slow","value":10})");
      ++answered;
    });
  }
  // Wait until every slot is taken, then give the ten waiting tests a chance to overtake.
  while (gate->running.load() < kDelayTestSlots)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate->most.load(), kDelayTestSlots);
  EXPECT_EQ(answered.load(), 0);
  gate->open = true;
  while (answered.load() < kTests)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(gate->most.load(), kDelayTestSlots);
}

// A tracked connection whose close the test can make fail.
class FakeTracker final : public tunnel::statistic::Tracker {
 public:
  FakeTracker(std::string id, bool fail) : id_(std::move(id)), fail_(fail) {}
  void AppendToChains(const constant::ProxyAdapter&) override {}
  constant::Chain Chains() const override { return {}; }
  Error Close() override {
    closed = true;
    tunnel::statistic::DefaultManager().Leave(*this);
    return fail_ ? Error::New("close failed") : Error{};
  }
  std::string ID() const override { return id_; }
  tunnel::statistic::TrackerInfoPtr Info() const override { return nullptr; }
  std::vector<std::string> ProviderChains() const override { return {}; }
  std::string RemoteDestination() const override { return ""; }
  bool closed = false;

 private:
  std::string id_;
  bool fail_;
};

TEST(ConnectionMethods, CloseConnectionsClosesEveryOneEvenAfterAFailure) {
  auto& manager = tunnel::statistic::DefaultManager();
  std::vector<std::shared_ptr<FakeTracker>> trackers;
  for (int i = 0; i < 6; ++i) {
    trackers.push_back(std::make_shared<FakeTracker>("c" + std::to_string(i), i % 2 == 0));
    manager.Join(trackers.back());
  }
  EXPECT_EQ(onCloseConnections(Json()).data, true);
  for (const auto& t : trackers)
    EXPECT_TRUE(t->closed) << t->ID();

  auto one = std::make_shared<FakeTracker>("single", false);
  manager.Join(one);
  EXPECT_EQ(onCloseConnection(Json("unknown")).data, false);
  EXPECT_EQ(onCloseConnection(Json("single")).data, true);
  EXPECT_TRUE(one->closed);
  EXPECT_EQ(manager.Get("single"), nullptr);
}

TEST(TrafficMethods, TotalsCountAndReset) {
  auto& manager = tunnel::statistic::DefaultManager();
  onResetTraffic(Json());
  manager.PushUploaded(300);
  manager.PushDownloaded(7000);
  EXPECT_EQ(onGetTotalTraffic(Json()).data, R"({"down":7000,"up":300})");
  EXPECT_EQ(onResetTraffic(Json()).data, true);
  EXPECT_EQ(onGetTotalTraffic(Json()).data, R"({"down":0,"up":0})");
  EXPECT_EQ(onGetTraffic(Json()).data, R"({"down":0,"up":0})");
}

}  // namespace
}  // namespace tarsel::bridge
