/*
 * Checks the by-name dialer against a fake tunnel whose proxy map the test edits between dials.
 * The fake proxies make no connection: a stream dial fails with a text naming the proxy and the
 * destination, so the error shows which proxy was reached. The steps build on the map left by
 * earlier ones, so their order matters.
 */
#include "component/proxydialer/proxydialer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "constant/fake_proxy_for_test.h"
#include "context/cancel/context.h"

namespace tarsel::component::proxydialer {
namespace {

using common::net::conn::RunTask;

// A proxy whose dials fail with "<name> dialled <destination>", with an optional
// "dialer-proxy".
class FakeProxy final : public constant::testing::FakeProxy {
 public:
  FakeProxy(std::string name, std::string via) : constant::testing::FakeProxy(std::move(name)) {
    dialer_proxy = std::move(via);
  }
  constant::Task<Result<constant::ConnPtr>> DialContext(ContextPtr,
                                                        constant::MetadataPtr m) override {
    co_return Error::New(Name() + " dialled " + m->RemoteAddress());
  }
};

// Derives from the proxydialer Tunnel so that the cast in Lookup succeeds. The handlers can stay
// empty because the dialer uses nothing but Proxies().
class FakeTunnel final : public Tunnel {
 public:
  void HandleTCPConn(common::net::conn::ConnPtr, constant::MetadataPtr) override {}
  void HandleUDPPacket(constant::UDPPacketPtr, constant::MetadataPtr) override {}
  std::shared_ptr<constant::NatTable> NatTable() override { return nullptr; }
  std::map<std::string, std::shared_ptr<constant::Proxy>> Proxies() override { return proxies; }
  std::map<std::string, std::shared_ptr<constant::Proxy>> proxies;
};

std::string DialError(boost::asio::io_context& ioc, constant::Dialer& d) {
  auto ctx = context::cancel::Context::Background();
  std::string network = "tcp", address = "example.com:443";
  auto r = RunTask(ioc, d.DialContext(ctx, network, address));
  return r.ok() ? "" : r.error().text();
}

TEST(ProxyDialerTest, ByNameDialsTheCurrentProxyAndRefusesLoops) {
  boost::asio::io_context ioc;
  auto tunnel = std::make_shared<FakeTunnel>();
  auto add = [&](const std::string& name, const std::string& via) {
    // Assignment replaces an existing entry, so a later call rewires a proxy under the same name.
    tunnel->proxies[name] = std::make_shared<FakeProxy>(name, via);
  };
  add("A", "B");
  add("B", "");
  auto by_name = NewByName("A", tunnel);
  // A is set to go via B, yet the text names A: the dialer calls the looked-up proxy itself and
  // leaves that proxy's own setting to it.
  EXPECT_EQ(DialError(ioc, *by_name), "A dialled example.com:443");

  add("B", "C");
  add("C", "A");
  EXPECT_EQ(DialError(ioc, *by_name), "dialer-proxy loops back on itself: A -> B -> C -> A");
  // The shortest loop: A names itself and is caught at its second insertion.
  add("A", "A");
  EXPECT_EQ(DialError(ioc, *by_name), "dialer-proxy loops back on itself: A -> A");

  // Removed by a reload, then back: no rebuild of the dialer needed.
  tunnel->proxies.erase("A");
  EXPECT_EQ(DialError(ioc, *by_name), "proxyName[A] not found");
  add("A", "");
  EXPECT_EQ(DialError(ioc, *by_name), "A dialled example.com:443");

  auto ctx = context::cancel::Context::Background();
  std::string network = "tcp", address = "";
  // The network name is refused before the remote is looked at, so an empty one will do.
  auto udp_only =
      RunTask(ioc, New(tunnel->proxies["A"], false)->ListenPacket(ctx, network, address, {}));
  EXPECT_EQ(udp_only.error().text(), "proxyDialer only support udp network, but got: tcp");
}

}  // namespace
}  // namespace tarsel::component::proxydialer
