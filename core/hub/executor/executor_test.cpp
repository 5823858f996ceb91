#include "hub/executor/executor.h"

#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "component/resolver/resolver.h"
#include "config/nameserver.h"
#include "config/test_doubles.h"
#include "dns/resolver.h"
#include "dns/server.h"
#include "hub/executor/general.h"
#include "listener/auth/authenticator.h"
#include "log/log.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::executor {
namespace {

// Collects the engine's log lines from the moment it is made.
class LogLines {
 public:
  LogLines() : events_(log::Subscribe()) {}
  ~LogLines() { log::UnSubscribe(events_); }
  bool Has(const std::string& text) { return HasPrefix(text, true); }
  // Events reach a subscription shortly after they are logged, so a missing line is waited for
  // a little while.
  bool HasPrefix(const std::string& text, bool whole = false) {
    const auto matches = [&](const std::string& line) {
      return whole ? line == text : line.rfind(text, 0) == 0;
    };
    for (const auto& line : lines_) {
      if (matches(line)) return true;
    }
    while (auto event = events_->ReceiveFor(std::chrono::seconds(2))) {
      lines_.push_back(event->Payload);
      if (matches(lines_.back())) return true;
    }
    return false;
  }

 private:
  log::Subscription events_;
  std::vector<std::string> lines_;
};

// A provider whose initial load waits (a bounded time) for the other providers of its apply
// to start theirs, and records the tunnel's status meanwhile.
struct LoadRecord {
  std::atomic<int> started{0};
  std::atomic<int> saw_all_started{0};
  std::atomic<int> saw_inner{0};
};

class SlowProvider final : public config::testing::FakeProxyProvider {
 public:
  SlowProvider(std::string name, int group_size, std::shared_ptr<LoadRecord> record, bool fail)
      : FakeProxyProvider(std::move(name), {}, constant::provider::VehicleType::HTTP),
        group_size_(group_size),
        record_(std::move(record)),
        fail_(fail) {}
  constant::Task<Error> Initial() override {
    ++record_->started;
    if (tunnel::DefaultTunnel()->Status() == tunnel::Inner) ++record_->saw_inner;
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 1000 && record_->started.load() < group_size_; ++i) {
      wait.expires_after(std::chrono::milliseconds(2));
      co_await wait.async_wait(boost::asio::use_awaitable);
    }
    if (record_->started.load() == group_size_) ++record_->saw_all_started;
    co_return fail_ ? Error::New("no content") : Error{};
  }

 private:
  int group_size_;
  std::shared_ptr<LoadRecord> record_;
  bool fail_;
};

config::Config BaseConfig() {
  config::Config cfg;
  cfg.Hosts = std::make_shared<config::HostTrie>();
  cfg.Proxies["DIRECT"] =
      std::make_shared<config::testing::FakeProxy>("DIRECT", constant::AdapterType::Direct);
  return cfg;
}

TEST(ApplyConfig, InstallsEverythingAndLoadsProvidersTogetherWhileInner) {
  LogLines logs;
  auto record = std::make_shared<LoadRecord>();
  config::Config cfg = BaseConfig();
  for (int i = 0; i < 3; ++i) {
    const std::string name = "p" + std::to_string(i);
    cfg.Providers[name] = std::make_shared<SlowProvider>(name, 3, record, i == 1);
  }
  cfg.Users = {{"alice", "secret"}};
  cfg.TLS.CustomTrustCert = {"not a certificate"};
  cfg.General.Mode.value = config::TunnelModeValue::Global;
  cfg.General.LogLevel.value = log::DEBUG;

  EXPECT_FALSE(ApplyConfig(cfg, true));

  const auto tunnel = tunnel::DefaultTunnel();
  EXPECT_EQ(tunnel->Status(), tunnel::Running);
  EXPECT_EQ(tunnel->Mode(), tunnel::Global);
  EXPECT_EQ(log::Level(), log::DEBUG);
  EXPECT_TRUE(tunnel->Proxies()->contains("DIRECT"));
  EXPECT_EQ(tunnel->Providers()->size(), 3u);
  EXPECT_EQ(record->saw_all_started.load(), 3) << "provider loads ran one after the other";
  EXPECT_EQ(record->saw_inner.load(), 3);
  EXPECT_TRUE(logs.Has("Start initial provider p0"));
  EXPECT_TRUE(logs.Has("Sniffer is closed"));
  EXPECT_TRUE(logs.Has("initial proxy provider p1 error: no content"));
  // A bad trusted certificate is logged; everything else is still applied.
  EXPECT_TRUE(logs.HasPrefix("not a certificate\nadd error: "));
  EXPECT_TRUE(logs.Has("Authentication of local server updated"));
  auto users = listener::auth::DefaultAuthStore()->Authenticator();
  ASSERT_NE(users, nullptr);
  EXPECT_TRUE(users->Verify("alice", "secret"));
  // The general settings report the user names only: the password stays in the authenticator.
  EXPECT_EQ(GetGeneral().Authentication, std::vector<std::string>{"alice"});

  // A disabled "dns" section leaves no resolver installed.
  EXPECT_EQ(component::resolver::DefaultResolver.load(), nullptr);

  // A configuration without users removes the authenticator again.
  config::Config plain = BaseConfig();
  EXPECT_FALSE(ApplyConfig(plain, true));
  EXPECT_EQ(listener::auth::DefaultAuthStore()->Authenticator(), nullptr);
  EXPECT_TRUE(GetGeneral().Authentication.empty());
  log::SetLevel(log::INFO);
}

TEST(ApplyConfig, DnsSectionStartsAndStopsTheLocalServer) {
  const uint16_t port = nerovik::testing::FreePort();
  config::Config cfg = BaseConfig();
  cfg.DNS.Enable = true;
  cfg.DNS.Listen = "127.0.0.1:" + std::to_string(port);
  cfg.DNS.NameServer = *config::ParseNameServer({"127.0.0.1:1"}, false, false);
  EXPECT_FALSE(ApplyConfig(cfg, true));
  EXPECT_NE(component::resolver::DefaultResolver.load(), nullptr);
  EXPECT_NE(component::resolver::DefaultService.load(), nullptr);
  // Without their own upstreams, proxy servers and direct connections use the main resolver.
  auto resolvers =
      std::dynamic_pointer_cast<dns::Resolvers>(component::resolver::DefaultResolver.load());
  ASSERT_NE(resolvers, nullptr);
  EXPECT_EQ(component::resolver::ProxyServerHostResolver.load(), resolvers->Main);
  EXPECT_EQ(component::resolver::DirectHostResolver.load(), resolvers->Main);
  EXPECT_EQ(dns::CurrentServerAddress(), cfg.DNS.Listen);
  EXPECT_TRUE(nerovik::testing::WaitTcpListening(port));

  cfg.DNS.Enable = false;
  EXPECT_FALSE(ApplyConfig(cfg, true));
  EXPECT_EQ(component::resolver::DefaultResolver.load(), nullptr);
  EXPECT_EQ(dns::CurrentServerAddress(), "");
}

TEST(General, RoutingMarkIsLoggedInHexAndSettingsReadBack) {
  LogLines logs;
  config::General g;
  g.RoutingMark = 255;
  g.IPv6 = false;
  g.Mode.value = config::TunnelModeValue::Direct;
  g.KeepAliveIdle = 30;
  g.MixedPort = 7890;
  updateGeneral(g, true);
  EXPECT_TRUE(logs.Has("Use routing mark: 0xff"));
  const config::General live = GetGeneral();
  EXPECT_EQ(live.RoutingMark, 255);
  EXPECT_FALSE(live.IPv6);
  EXPECT_TRUE(component::resolver::DisableIPv6.load());
  EXPECT_EQ(live.Mode.value, config::TunnelModeValue::Direct);
  EXPECT_EQ(live.KeepAliveIdle, 30);
  EXPECT_EQ(live.MixedPort, 0);  // no listener runs, whatever was configured

  // A temporary update is undone completely.
  InstallLiveGeneral();
  config::General other = g;
  other.RoutingMark = 0;
  other.IPv6 = true;
  other.Mode.value = config::TunnelModeValue::Global;
  auto undo = config::TemporaryUpdateGeneral(other);
  EXPECT_EQ(GetGeneral().Mode.value, config::TunnelModeValue::Global);
  undo();
  EXPECT_EQ(GetGeneral().Mode.value, config::TunnelModeValue::Direct);
  EXPECT_EQ(GetGeneral().RoutingMark, 255);
  EXPECT_FALSE(GetGeneral().IPv6);
}

TEST(ReadConfig, EmptyAndMissingFilesFail) {
  nerovik::testing::TempDir dir("readconfig");
  const std::string empty = dir.Write("empty.yaml", "");
  Result<std::string> read = readConfig(empty);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "configuration file " + empty + " is empty");
  EXPECT_FALSE(readConfig(dir.File("absent.yaml")));
  EXPECT_EQ(*readConfig(dir.Write("c.yaml", "mode: rule\n")), "mode: rule\n");
}

TEST(Shutdown, LogsTheShutdown) {
  LogLines logs;
  Shutdown();
  EXPECT_TRUE(logs.Has("Tarsel shutting down"));
}

}  // namespace
}  // namespace tarsel::hub::executor
