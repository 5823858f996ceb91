// curl reaches nginx through the engine's TrustTunnel server on its HTTP/1.1 path, the real
// tunnel and DIRECT; wrong credentials and methods get their refusals.
#include <gtest/gtest.h>

#include "component/listen/listen_config.h"
#include "listener/interop_for_test.h"
#include "listener/trusttunnel/listener.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::listener::trusttunnel {
namespace {

namespace nt = nerovik::testing;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "trusttunnel-secret";
constexpr char kServerName[] = "trusttunnel-server.nerovik.test";
constexpr size_t kFileSize = 300 * 1024;

class TrustTunnelServerTest : public interop::EngineFixture {
 protected:
  TrustTunnelServerTest() : EngineFixture("trusttunnel-server") {}
  void SetUp() override {
    file_ = interop::WriteRandomFile(dir_, kFileSize, 11);
    interop::WriteServerCertificate(dir_, kServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect(true);
    RunEngine();
  }
  void TearDown() override {
    servers_.clear();
    StopEngine();
  }

  TrustTunnelServer BaseConfig(uint16_t port) {
    TrustTunnelServer config;
    config.Enable = true;
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Users = {{kUser, kPassword}, {"bob", "other"}};
    config.Certificate = dir_.Read("cert.pem");
    config.PrivateKey = dir_.Read("key.pem");
    return config;
  }

  Result<std::shared_ptr<Listener>> Start(TrustTunnelServer config) {
    return NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                       std::move(config));
  }

  std::vector<std::shared_ptr<Listener>> servers_;
};

// curl speaks HTTP/1.1 to an HTTPS proxy: CONNECT with good credentials tunnels to nginx and
// the user is recorded; a wrong password is refused with 407 before anything is dialled; a GET
// is refused with 405 once the credentials are good, and with 407, not 405, without them.
TEST_F(TrustTunnelServerTest, CurlOnTheHttp1Path) {
  const uint16_t port = nt::FreePort();
  auto l = Start(BaseConfig(port));
  ASSERT_TRUE(l) << l.error().text();
  servers_.push_back(*l);
  const std::string proxy_host = std::string(kServerName) + ":" + std::to_string(port);
  const std::string common = "curl -sS --max-time 20 --resolve " + proxy_host +
                             ":127.0.0.1 --proxy-cacert " + dir_.File("cert.pem") + " -o " +
                             dir_.File("out") + " -w '%{http_connect} %{http_code}' ";

  EXPECT_EQ(nt::Shell(common + "-p -x https://" + kUser + ":" + kPassword + "@" + proxy_host +
                      " " + nginx_.Url("/file")),
            "200 200");
  EXPECT_EQ(dir_.Read("out"), file_);
  {
    std::lock_guard lock(users_mu_);
    EXPECT_EQ(users_, std::set<std::string>{kUser});
  }

  struct Case {
    const char* name;
    std::string flags;
    std::string codes;
  };
  const Case refused[] = {
      {"wrong password", "-p -x https://" + std::string(kUser) + ":Trusttunnel-secret@" + proxy_host,
       "407 000"},
      {"GET with credentials", "-x https://" + std::string(kUser) + ":" + kPassword + "@" + proxy_host,
       "000 405"},
      {"GET without credentials", "-x https://" + proxy_host, "000 407"},
  };
  for (const auto& c : refused) {
    std::string out = nt::Shell(common + c.flags + " " + nginx_.Url("/file") + " 2>/dev/null");
    EXPECT_EQ(out, c.codes) << c.name;
  }
  std::lock_guard lock(users_mu_);
  EXPECT_EQ(users_, std::set<std::string>{kUser});
}

// Settings that would serve nothing, or serve without TLS, are refused and leave no socket.
TEST_F(TrustTunnelServerTest, RefusesSettingsThatServeNothing) {
  struct Case {
    const char* name;
    std::function<void(TrustTunnelServer&)> change;
    std::string err;
  };
  const Case cases[] = {
      {"no certificate",
       [](TrustTunnelServer& c) {
         c.Certificate.clear();
         c.PrivateKey.clear();
       },
       "disallow using TrustTunnel without certificates config"},
      {"network names neither", [](TrustTunnelServer& c) { c.Network = {"sctp", "ip"}; },
       "trusttunnel: network sctp,ip names neither tcp nor udp"},
  };
  for (const auto& c : cases) {
    const uint16_t port = nt::FreePort();
    TrustTunnelServer config = BaseConfig(port);
    c.change(config);
    auto l = Start(config);
    ASSERT_FALSE(l) << c.name;
    EXPECT_EQ(l.error().text(), c.err) << c.name;
    // The port is free again: a good listener takes it.
    auto again = Start(BaseConfig(port));
    ASSERT_TRUE(again) << c.name << ": " << again.error().text();
    (*again)->Close();
  }
  // "TCP" in capitals and "tcp4" count as TCP.
  for (const std::vector<std::string>& network : {std::vector<std::string>{"TCP"}, {"tcp4"}}) {
    TrustTunnelServer config = BaseConfig(nt::FreePort());
    config.Network = network;
    auto l = Start(config);
    ASSERT_TRUE(l) << network[0] << ": " << l.error().text();
    EXPECT_EQ((*l)->AddrList().size(), 1u) << network[0];
    (*l)->Close();
  }
}

}  // namespace
}  // namespace tarsel::listener::trusttunnel
