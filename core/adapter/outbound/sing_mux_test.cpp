// Building entries with an "smux" map: when the wrapper is put on, what it shows, and which
// settings fail the entry.
#include <gtest/gtest.h>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/outbound/sing_mux.h"
#include "adapter/parser.h"
#include "adapter/proxy.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

Result<std::shared_ptr<Proxy>> BuildWithSmux(const std::string& smux) {
  return ParseEntryForTest(
      R"({"name":"box","type":"socks5","server":"127.0.0.1","port":1080,"udp":false)" + smux + "}");
}

// The adapter under the auto-close wrapper.
std::shared_ptr<ProxyAdapter> Inner(const constant::Proxy& proxy) {
  auto closing = std::dynamic_pointer_cast<autoCloseProxyAdapter>(proxy.Adapter());
  return closing ? closing->Adapter() : nullptr;
}

TEST(SingMuxEntry, WrapsOnlyWhenEnabled) {
  struct Case {
    const char* name;
    std::string smux;
    bool wrapped;
  };
  const Case cases[] = {
      {"absent", "", false},
      {"not a map", R"(,"smux":"yes")", false},
      {"disabled", R"(,"smux":{"enabled":false,"protocol":"nonsense"})", false},
      {"smux", R"(,"smux":{"enabled":true,"protocol":"smux"})", true},
      {"yamux padded", R"(,"smux":{"enabled":true,"protocol":"yamux","padding":true})", true},
      {"h2mux", R"(,"smux":{"enabled":true,"protocol":"h2mux"})", true},
      {"the default protocol", R"(,"smux":{"enabled":true})", true},
  };
  for (const Case& c : cases) {
    auto proxy = BuildWithSmux(c.smux);
    ASSERT_TRUE(proxy.ok()) << c.name << ": " << proxy.error().text();
    auto inner = Inner(**proxy);
    ASSERT_TRUE(inner) << c.name;
    EXPECT_EQ(std::dynamic_pointer_cast<SingMux>(inner) != nullptr, c.wrapped) << c.name;
    // Shown under the wrapped adapter's name and kind either way.
    EXPECT_EQ((*proxy)->Name(), "box") << c.name;
    EXPECT_EQ((*proxy)->Type(), constant::AdapterType::Socks5) << c.name;
    EXPECT_EQ((*proxy)->ProxyInfo().SMUX, c.wrapped) << c.name;
  }
}

TEST(SingMuxEntry, UdpFollowsTheWrappedAdapterOnlyWithOnlyTcp) {
  auto muxed = BuildWithSmux(R"(,"smux":{"enabled":true,"protocol":"smux"})");
  auto only_tcp = BuildWithSmux(R"(,"smux":{"enabled":true,"protocol":"smux","only-tcp":true})");
  ASSERT_TRUE(muxed.ok() && only_tcp.ok());
  EXPECT_TRUE((*muxed)->SupportUDP());
  EXPECT_FALSE((*only_tcp)->SupportUDP());
}

TEST(SingMuxEntry, RefusedSettings) {
  struct Case {
    std::string smux;
    std::string error;
  };
  const Case cases[] = {
      {R"(,"smux":{"enabled":true,"protocol":"quic"})", "unknown protocol: quic"},
      {R"(,"smux":{"enabled":true,"protocol":"smux","brutal-opts":{"enabled":true,"up":"50"}})",
       "TCP Brutal is only supported on Linux"},
  };
  for (const Case& c : cases) {
    auto proxy = BuildWithSmux(c.smux);
    ASSERT_FALSE(proxy.ok()) << c.smux;
    EXPECT_NE(proxy.error().text().find(c.error), std::string::npos) << proxy.error().text();
  }
  // A map that does not decode fails the entry.
  EXPECT_FALSE(BuildWithSmux(R"(,"smux":{"enabled":true,"max-streams":"many"})").ok());
}

}  // namespace
}  // namespace tarsel::adapter::outbound
