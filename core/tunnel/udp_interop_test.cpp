// dig reaches a local dnsmasq through a loopback UDP listener, the tunnel and DIRECT, and each
// answer comes back labelled with the address dig's query was meant for.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>

#include "adapter/outbound/direct.h"
#include "adapter/proxy.h"
#include "component/resolver/resolver.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/udp_listener_for_test.h"

namespace tarsel::tunnel {
namespace {

namespace asio = boost::asio;
using nerovik::testing::FreePort;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;

class DnsmasqPeer {
 public:
  DnsmasqPeer() : port_(FreePort()) {
    peer_ =
        PeerProcess({"dnsmasq", "-k", "--port=" + std::to_string(port_),
                     "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                     "-C", "/dev/null", "--address=/a.test/10.1.2.3", "-u", "root"});
  }
  uint16_t Port() const { return port_; }
  bool Started() { return peer_.Started(); }

 private:
  uint16_t port_;
  PeerProcess peer_;
};

std::string Dig(uint16_t port) {
  return Shell("dig +short +time=2 +tries=3 @127.0.0.1 -p " + std::to_string(port) + " a.test");
}

TEST(TunnelUdpInteropTest, DigThroughTheTunnelGetsAnswersFromTheAddressItQueried) {
  DnsmasqPeer dns;
  ASSERT_TRUE(dns.Started());
  // Ready when it answers directly.
  for (int i = 0; i < 50 && Dig(dns.Port()) != "10.1.2.3\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto fake = asio::ip::make_address("198.18.0.5");
  // DIRECT finds the host behind the fake IP in the hosts table.
  namespace resolver = component::resolver;
  auto hosts = std::make_shared<component::trie::DomainTrie<resolver::HostValue>>();
  ASSERT_FALSE(hosts->Insert("dns.test", *resolver::NewHostValue({"127.0.0.1"})));
  resolver::DefaultHosts = std::make_shared<const resolver::Hosts>(hosts);

  struct Case {
    std::string name;
    asio::ip::address listener_target;  // where the client's datagrams are addressed
  };
  const std::vector<Case> cases = {
      {"real address", asio::ip::make_address("127.0.0.1")},
      {"fake IP of a host that resolves to the server", fake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    auto t = std::make_shared<Tunnel>();
    t->SetExecutor(ioc.get_executor());
    t->OnRunning();
    t->SetMode(Direct);
    ResolverServices r;
    r.MappingEnabled = [] { return true; };
    r.IsFakeIP = [fake](const asio::ip::address& ip) { return ip == fake; };
    r.FindHostByIP = [fake](const asio::ip::address& ip) -> std::optional<std::string> {
      if (ip == fake) return "dns.test";
      return std::nullopt;
    };
    t->SetResolverServices(r);
    t->UpdateProxies({{"DIRECT", adapter::NewProxy(adapter::outbound::NewDirect())}}, {});

    testing::LogLines logs;
    testing::TestUdpListener listener(ioc, t, {c.listener_target, dns.Port()});
    auto guard = asio::make_work_guard(ioc);
    std::thread runner([&] { ioc.run(); });

    EXPECT_EQ(Dig(listener.Port()), "10.1.2.3\n");
    EXPECT_EQ(Dig(listener.Port()), "10.1.2.3\n");
    const std::string queried = c.listener_target.to_string() + ":" + std::to_string(dns.Port());
    const auto sources = listener.ReplySources();
    ASSERT_GE(sources.size(), 2u);  // more when dig had to ask again
    for (const auto& s : sources)
      EXPECT_EQ(s, queried);
    logs.Lines("[UDP] ");
    EXPECT_TRUE(logs.Has("using DIRECT"));

    ioc.stop();
    runner.join();
  }
  resolver::DefaultHosts = std::make_shared<const resolver::Hosts>();
}

}  // namespace
}  // namespace tarsel::tunnel
