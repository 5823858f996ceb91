#include "component/sniffer/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"
#include "component/sniffer/test_hello.h"
#include "log/log.h"

namespace tarsel::component::sniffer {
namespace {
namespace asio = boost::asio;
using common::net::conn::Task;
namespace cs = constant::sniffer;

class Names final : public constant::DomainMatcher {
 public:
  explicit Names(std::vector<std::string> n) : names_(std::move(n)) {}
  bool MatchDomain(const std::string& d) const override {
    return std::find(names_.begin(), names_.end(), d) != names_.end();
  }

 private:
  std::vector<std::string> names_;
};

std::shared_ptr<constant::Metadata> PureIP(uint16_t port) {
  auto m = std::make_shared<constant::Metadata>();
  m->SrcIP = asio::ip::make_address("10.0.0.2");
  m->SrcPort = 50000;
  m->DstIP = asio::ip::make_address("::ffff:192.0.2.1");
  m->DstPort = port;
  return m;
}

// Runs TCPSniff on a pipe whose client side writes `client_bytes` and then closes.
bool SniffPipe(Dispatcher& d, constant::Metadata& m, std::vector<uint8_t> client_bytes) {
  asio::io_context ioc;
  return common::net::conn::RunTask<bool>(ioc, [&]() -> Task<bool> {
    auto ends = common::net::Pipe(co_await asio::this_coro::executor);
    auto client = ends.first;
    asio::co_spawn(
        client->get_executor(),
        [client, bytes = std::move(client_bytes)]() -> Task<void> {
          if (!bytes.empty()) co_await client->Write(bytes);
          client->Close();
        },
        asio::detached);
    auto conn = common::net::NewBufferedConn(ends.second);
    bool ok = co_await d.TCPSniff(conn, m);
    conn->Close();
    co_return ok;
  }());
}

bool WaitForLog(const log::Subscription& sub, const std::string& line) {
  while (auto e = sub->ReceiveFor(std::chrono::seconds(2))) {
    if (e->Payload == line) return true;
  }
  return false;
}

TEST(Dispatcher, BuildsSniffersInFixedOrderAndRefusesUnknownTypes) {
  Config config;
  config.Enable = true;
  config.Sniffers[cs::HTTP] = {};
  config.Sniffers[cs::TLS] = {};
  auto [d, err] = NewDispatcher(config);
  EXPECT_FALSE(err);
  EXPECT_TRUE(Enable(d.get()));
  EXPECT_FALSE(Enable(nullptr));

  config.Sniffers[cs::Type(7)] = {};
  auto [bad, bad_err] = NewDispatcher(config);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(Enable(bad.get()));
  EXPECT_TRUE(Is(bad_err, ErrUnsupportedSniffer));
}

TEST(Dispatcher, SniffsAPureIPConnectionAndOverridesTheDestination) {
  Config config;
  config.Enable = true;
  config.ParsePureIp = true;
  config.Sniffers[cs::TLS] = {true, {}};
  config.Sniffers[cs::HTTP] = {false, common::utils::IntRanges<uint16_t>({{8000, 8080}})};
  auto [d, err] = NewDispatcher(config);

  auto m = PureIP(443);
  EXPECT_TRUE(SniffPipe(*d, *m, testing::Records(testing::ClientHello("A.test"), 100)));
  EXPECT_EQ(m->SniffHost, "A.test");
  EXPECT_EQ(m->Host, "A.test");
  EXPECT_FALSE(m->DstIP);

  auto h = PureIP(8080);
  std::string req = "GET / HTTP/1.1\r\nHost: web.test\r\n\r\n";
  EXPECT_TRUE(SniffPipe(*d, *h, {req.begin(), req.end()}));
  EXPECT_EQ(h->SniffHost, "web.test");
  EXPECT_EQ(h->Host, "");
  EXPECT_TRUE(h->DstIP);

  auto other_port = PureIP(80);  // HTTP only on 8000-8080 here
  EXPECT_FALSE(SniffPipe(*d, *other_port, {req.begin(), req.end()}));
}

TEST(Dispatcher, WhoIsSniffed) {
  Config config;
  config.Sniffers[cs::TLS] = {};
  config.ForceDomain = {std::make_shared<Names>(std::vector<std::string>{"force.test"})};
  config.SkipDomain = {std::make_shared<Names>(std::vector<std::string>{"skip.test"})};
  auto [d, err] = NewDispatcher(config);

  auto named = PureIP(443);
  named->Host = "plain.test";
  EXPECT_FALSE(d->shouldOverride(*named));
  named->Host = "force.test";
  EXPECT_TRUE(d->shouldOverride(*named));
  EXPECT_FALSE(d->shouldOverride(*PureIP(443)));  // no ParsePureIp
  EXPECT_FALSE(d->domainCanReplace("skip.test"));
  EXPECT_FALSE(d->domainCanReplace("192.168.1.1"));
  EXPECT_FALSE(d->domainCanReplace("."));
  EXPECT_TRUE(d->domainCanReplace("ok.test"));
}

TEST(Dispatcher, SkipsADestinationAfterSixFailures) {
  Config config;
  config.ParsePureIp = true;
  config.Sniffers[cs::TLS] = {};
  auto [d, err] = NewDispatcher(config);
  auto sub = log::Subscribe();
  for (int i = 0; i < 6; ++i) {
    auto m = PureIP(443);
    EXPECT_FALSE(SniffPipe(*d, *m, {}));  // the client closes without a byte
  }
  auto m = PureIP(443);
  EXPECT_FALSE(SniffPipe(*d, *m, {}));
  EXPECT_TRUE(WaitForLog(sub, "[Sniffer] Skip sniffing[192.0.2.1:443] due to multiple failures"));
  log::UnSubscribe(sub);
}

}  // namespace
}  // namespace tarsel::component::sniffer
