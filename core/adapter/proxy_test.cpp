#include "adapter/proxy.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "adapter/head_request.h"
#include "adapter/local_adapter_for_test.h"
#include "adapter/parser.h"
#include "adapter/unified_delay.h"
#include "common/net/conn/run_for_test.h"
#include "context/cancel/context.h"

namespace tarsel::adapter {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using common::net::conn::Task;
using testing::LocalAdapter;

// Answers HEAD requests: 404 for paths starting with "/missing", else 204; keeps the
// connection open unless `close_after_first` is set.
Task<void> Serve(tcp::acceptor& acceptor, bool close_after_first) {
  for (;;) {
    auto accepted = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(accepted)) co_return;
    tcp::socket socket = std::move(std::get<1>(accepted));
    asio::co_spawn(
        acceptor.get_executor(),
        [s = std::move(socket), close_after_first]() mutable -> Task<void> {
          std::string buffered;
          char chunk[1024];
          for (;;) {
            auto got = co_await s.async_read_some(asio::buffer(chunk),
                                                  asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(got)) co_return;
            buffered.append(chunk, std::get<1>(got));
            const size_t end = buffered.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const bool missing = buffered.find("HEAD /missing") == 0;
            buffered.erase(0, end + 4);
            const std::string answer =
                missing ? "HTTP/1.1 404 Not Found\r\n\r\n" : "HTTP/1.1 204 No Content\r\n\r\n";
            auto w = co_await asio::async_write(s, asio::buffer(answer),
                                                asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(w) || close_after_first) co_return;
          }
        },
        asio::detached);
  }
}

struct Fixture {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::shared_ptr<LocalAdapter> adapter = std::make_shared<LocalAdapter>(acceptor.local_endpoint());
  std::shared_ptr<Proxy> proxy = NewProxy(adapter);

  Result<uint16_t> Test(std::string url, common::utils::IntRanges<uint16_t> expected = {}) {
    return common::net::conn::RunTask(ioc, [&]() -> Task<Result<uint16_t>> {
      auto r = co_await proxy->URLTest(context::Context::Background(), url, expected);
      ioc.stop();
      co_return r;
    }());
  }
  explicit Fixture(bool close_after_first = false) {
    asio::co_spawn(ioc, Serve(acceptor, close_after_first), asio::detached);
  }
};

TEST(ProxyUrlTest, ExpectedStatusDecidesThePerUrlState) {
  Fixture f;
  const common::utils::IntRanges<uint16_t> ok2xx({common::utils::NewRange<uint16_t>(200, 299)});
  const std::string good = "http://example.com/generate_204";
  const std::string missing = "http://example.com/missing";
  ASSERT_TRUE(f.Test(good, ok2xx).ok());
  EXPECT_EQ(f.adapter->last_destination, "example.com:80");
  EXPECT_TRUE(f.proxy->AliveForTestUrl(good));
  EXPECT_EQ(f.proxy->ExtraDelayHistories()[good].History.size(), 1u);

  auto r = f.Test(missing, ok2xx);
  ASSERT_TRUE(r.ok());  // an unexpected status is no error
  EXPECT_TRUE(f.proxy->Alive());
  EXPECT_FALSE(f.proxy->AliveForTestUrl(missing));
  EXPECT_EQ(f.proxy->LastDelayForTestUrl(missing), kUnknownDelay);
  EXPECT_EQ(f.proxy->LastDelayForTestUrl("http://never.tested/"), kUnknownDelay);
  EXPECT_EQ(f.proxy->DelayHistory().size(), 2u);
}

TEST(ProxyUrlTest, FailuresAreRecordedAndHistoryKeepsTen) {
  Fixture f;
  auto ftp = f.Test("ftp://example.com/x");
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error().text(), "ftp://example.com/x scheme not Support");
  EXPECT_FALSE(f.proxy->Alive());
  EXPECT_EQ(f.proxy->DelayHistory().back().Delay, 0);
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(f.Test("http://example.com/").ok());
  EXPECT_EQ(f.proxy->DelayHistory().size(), kDelayHistoryLength);
  EXPECT_TRUE(f.proxy->Alive());
}

TEST(ProxyUrlTest, UnifiedDelayKeepsFirstAnswerWhenTheServerCloses) {
  Fixture f(/*close_after_first=*/true);
  UnifiedDelay().store(true);
  auto r = f.Test("http://example.com/");
  UnifiedDelay().store(false);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(f.proxy->Alive());
}

TEST(TestUrlParsing, DestinationsAndErrors) {
  struct Case {
    std::string url;
    std::string destination;  // "" when parsing fails
  };
  const Case cases[] = {
      {"https://[2001:db8::1]/generate_204", "[2001:db8::1]:443"},
      {"HTTP://example.com", "example.com:80"},
      {"http://example.com:8080/x?y", "example.com:8080"},
      {"ftp://example.com/x", ""},
      {"no-scheme", ""},
  };
  for (const auto& c : cases) {
    auto m = UrlToMetadata(c.url);
    EXPECT_EQ(m.ok(), !c.destination.empty()) << c.url;
    if (m.ok()) {
      EXPECT_EQ(m.value().RemoteAddress(), c.destination) << c.url;
    }
  }
}

TEST(ProxyJson, KeysInOrderWithHistory) {
  Fixture f;
  ASSERT_TRUE(f.Test("http://example.com/").ok());
  const std::string text = f.proxy->MarshalJSON();
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"alive", "dialer-proxy", "extra", "history", "id",
                                      "interface", "mptcp", "name", "provider-name", "routing-mark",
                                      "smux", "tfo", "type", "udp", "uot", "xudp"}));
  EXPECT_EQ(j["name"], "local");
  EXPECT_EQ(j["type"], "Socks5");
  auto first = j["history"][0];
  EXPECT_EQ(first.begin().key(), "time");
  EXPECT_TRUE(j["extra"].contains("http://example.com/"));
}

// Names come from configurations and provider files, which may hold any bytes: a listing must
// carry them (as U+FFFD) rather than throw out of the bridge.
TEST(ProxyJson, NamesThatAreNotUtf8AreReplacedNotThrown) {
  struct BadName : LocalAdapter {
    using LocalAdapter::LocalAdapter;
    std::string Name() const override { return "bad\xff name"; }
  };
  boost::asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {boost::asio::ip::address_v4::loopback(), 0});
  auto proxy = NewProxy(std::make_shared<BadName>(acceptor.local_endpoint()));
  std::string text;
  ASSERT_NO_THROW(text = proxy->MarshalJSON());
  auto j = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(j["name"], "bad\xef\xbf\xbd name");
}

TEST(ParseProxy, TypeErrors) {
  using common::structure::Value;
  Value upper = Value::MakeMap();
  upper.Set("type", Value::String("SS"));
  EXPECT_EQ(ParseProxy(upper).error().text(), "unsupport proxy type: SS");
  Value number = Value::MakeMap();
  number.Set("type", Value::Int(5));
  EXPECT_EQ(ParseProxy(number).error().text(), "missing type");
  EXPECT_EQ(ParseProxy(Value::MakeMap()).error().text(), "missing type");

  RegisterProxyType("local", [](const Value&, const ProxyOption& o) {
    EXPECT_EQ(o.ProviderName, "prov");
    return Result<std::shared_ptr<constant::ProxyAdapter>>(
        std::make_shared<LocalAdapter>(tcp::endpoint()));
  });
  Value entry = Value::MakeMap();
  entry.Set("type", Value::String("local"));
  entry.Set("smux", Value::String("yes"));  // not a map: ignored
  auto a = ParseProxy(entry, {WithProviderName("prov")});
  auto b = ParseProxy(entry, {WithProviderName("prov")});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value(), b.value());
  EXPECT_TRUE(a.value()->Alive());
  EXPECT_TRUE(a.value()->DelayHistory().empty());
}

}  // namespace
}  // namespace tarsel::adapter
