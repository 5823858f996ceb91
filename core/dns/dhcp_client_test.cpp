// The DHCP DNS client with a fake interface table, a fake DHCP server and a clock of the test's:
// when the interface is looked at, when DHCP is asked again, and which errors stay.
#include "dns/dhcp_client.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/dhcp/client.h"

namespace tarsel::dns {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::address;
using IfacePrefix = component::iface::Prefix;

struct FakeMachine {
  // The interface's address now, or its error.
  Result<IfacePrefix> iface = IfacePrefix{boost::asio::ip::make_address("192.168.7.20"), 24};
  // What the DHCP server answers now.
  Result<std::vector<address>> offer = std::vector<address>{
      boost::asio::ip::make_address("127.0.0.2"), boost::asio::ip::make_address("127.0.0.3")};
  int lookups = 0;
  int asked = 0;
  dhcpClient::Clock::time_point now{};

  static common::net::conn::Task<Result<std::vector<address>>> Answer(
      Result<std::vector<address>> offer) {
    co_return offer;
  }

  dhcpClient::Backend Backend() {
    dhcpClient::Backend b;
    b.interfaceAddr = [this](const std::string&) {
      ++lookups;
      return iface;
    };
    b.askDHCP = [this](context::cancel::ContextPtr, std::string) {
      ++asked;
      return Answer(offer);
    };
    b.now = [this] { return now; };
    return b;
  }
};

// The servers' answers do not matter here (nothing listens on port 53 of "lo"): only what the
// client asked and which error, if any, it stored.
Error Query(boost::asio::io_context& ioc, dhcpClient& c) {
  auto answer = common::net::conn::RunTask(ioc, [&]() -> awaitable<Result<Message>> {
    co_return co_await c.ExchangeContext(
        Message::Query(1, "www.nerovik.test.", component::dns::message::type::kA));
  }());
  return answer ? Error{} : answer.error();
}

TEST(DhcpClient, AsksAgainWhenTheAddressChangesOrAnHourPassed) {
  boost::asio::io_context ioc;
  FakeMachine machine;
  auto c = std::make_shared<dhcpClient>("lo", machine.Backend());
  EXPECT_EQ(c->Address(), "");
  Query(ioc, *c);
  EXPECT_EQ(machine.asked, 1);
  EXPECT_EQ(c->Address(), "udp://127.0.0.2:53,udp://127.0.0.3:53");

  struct Step {
    std::chrono::seconds later;
    std::optional<std::string> new_addr;
    int lookups;
    int asked;
  };
  const std::vector<Step> steps = {
      {10s, std::nullopt, 1, 1},    // the interface is not looked at within 20 s
      {10s, std::nullopt, 2, 1},    // looked at, unchanged: the servers stay
      {5s, "192.168.7.21", 2, 1},   // a change is only seen at the next check...
      {15s, std::nullopt, 3, 2},    // ...which asks DHCP again
      {3600s, std::nullopt, 4, 3},  // an hour after the last ask
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    machine.now += steps[i].later;
    if (steps[i].new_addr)
      machine.iface = IfacePrefix{boost::asio::ip::make_address(*steps[i].new_addr), 24};
    Query(ioc, *c);
    EXPECT_EQ(machine.lookups, steps[i].lookups);
    EXPECT_EQ(machine.asked, steps[i].asked);
  }
}

TEST(DhcpClient, FailuresStayUntilARefreshSucceeds) {
  boost::asio::io_context ioc;
  FakeMachine machine;
  machine.offer = component::dhcp::ErrNotResponding;
  auto c = std::make_shared<dhcpClient>("lo", machine.Backend());
  EXPECT_EQ(Query(ioc, *c).text(), "DHCP not responding");
  // Not asked again within the hour while the interface stays as it is.
  machine.offer = std::vector<address>{boost::asio::ip::make_address("127.0.0.2")};
  machine.now += 30s;
  EXPECT_EQ(Query(ioc, *c).text(), "DHCP not responding");
  EXPECT_EQ(machine.asked, 1);

  // A vanished interface fails every query, servers or not, until a refresh succeeds.
  machine.iface = component::iface::ErrIfaceNotFound;
  machine.now += 30s;
  EXPECT_EQ(Query(ioc, *c).text(), "interface not found");
  machine.now += 10s;
  EXPECT_EQ(Query(ioc, *c).text(), "interface not found");
  machine.iface = IfacePrefix{boost::asio::ip::make_address("192.168.7.30"), 24};
  // The check that sees the interface again starts a refresh; whether the query that made it
  // still gets the stored error depends on how fast DHCP answers, the next one has the servers.
  machine.now += 20s;
  Query(ioc, *c);
  EXPECT_EQ(machine.asked, 2);
  EXPECT_NE(Query(ioc, *c).text(), "interface not found");
  EXPECT_EQ(c->Address(), "udp://127.0.0.2:53");

  // Gone and back with the same address (a link that went down for a moment): the check that
  // sees it back asks DHCP again, the error does not stay for the rest of the hour.
  machine.iface = component::iface::ErrIfaceNotFound;
  machine.now += 20s;
  EXPECT_EQ(Query(ioc, *c).text(), "interface not found");
  machine.iface = IfacePrefix{boost::asio::ip::make_address("192.168.7.30"), 24};
  machine.now += 20s;
  Query(ioc, *c);
  EXPECT_EQ(machine.asked, 3);
  EXPECT_NE(Query(ioc, *c).text(), "interface not found");
}

// The DHCP server answers once `gate` is cancelled.
common::net::conn::Task<Result<std::vector<address>>> AnswerWhenOpened(
    std::shared_ptr<boost::asio::steady_timer> gate, Result<std::vector<address>> offer) {
  co_await gate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return offer;
}

TEST(DhcpClient, ACallerThatGivesUpLeavesTheFirstRefreshToServeTheNext) {
  using namespace boost::asio::experimental::awaitable_operators;
  namespace asio = boost::asio;
  asio::io_context ioc;
  FakeMachine machine;
  auto gate = std::make_shared<asio::steady_timer>(ioc, asio::steady_timer::time_point::max());
  dhcpClient::Backend backend = machine.Backend();
  backend.askDHCP = [&machine, gate](context::cancel::ContextPtr, std::string) {
    ++machine.asked;
    return AnswerWhenOpened(gate, machine.offer);
  };
  auto c = std::make_shared<dhcpClient>("lo", backend);
  // The error text of a query, or "answered".
  auto query = [c]() -> awaitable<std::string> {
    auto answer = co_await c->ExchangeContext(
        Message::Query(1, "www.nerovik.test.", component::dns::message::type::kA));
    co_return answer ? "answered" : answer.error().text();
  };
  auto after = [&ioc](std::chrono::milliseconds wait) -> awaitable<void> {
    asio::steady_timer t(ioc, wait);
    co_await t.async_wait(asio::use_awaitable);
  };

  common::net::conn::RunTask(ioc, [&]() -> awaitable<void> {
    // The caller's time runs out while DHCP is silent.
    auto first = co_await (query() || after(50ms));
    EXPECT_EQ(first.index(), 1u);
    EXPECT_EQ(c->Address(), "");
    // The refresh goes on: a later query waits for it instead of asking DHCP again.
    auto open = [&]() -> awaitable<void> {
      co_await after(20ms);
      gate->cancel();
    };
    std::string second = co_await (query() && open());
    EXPECT_NE(second, ErrCanceled.text());
    EXPECT_EQ(second.find("DHCP"), std::string::npos) << second;
  }());
  EXPECT_EQ(machine.asked, 1);
  EXPECT_EQ(c->Address(), "udp://127.0.0.2:53,udp://127.0.0.3:53");
}

}  // namespace
}  // namespace tarsel::dns
