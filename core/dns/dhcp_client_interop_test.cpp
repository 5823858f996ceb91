// "dhcp://<interface>" on a segment of the test's own: dnsmasq in the other namespace is the
// DHCP server and, on both addresses it hands out, the DNS server. Runs as root only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/dhcp/segment_for_test.h"
#include "component/dns/message/rdata.h"
#include "component/iface/iface.h"
#include "dns/transform.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::dns {
namespace {

namespace nt = nerovik::testing;

TEST(DhcpNameserverInterop, AnswersThroughTheOfferedServers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (port 68, namespaces)";
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  component::dhcp::testing::Segment segment;
  nt::TempDir dir("nv-dhcp-dns");
  auto dnsmasq = segment.Server().Start(
      {"dnsmasq", "-d", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--user=root",
       "--no-ping", "--interface=ds", "--bind-interfaces",
       "--pid-file=", "--dhcp-leasefile=" + dir.File("leases"),
       "--dhcp-range=10.214.0.100,10.214.0.150,255.255.255.0,1h",
       "--dhcp-option=option:dns-server,10.214.0.3,10.214.0.2",
       "--address=/www.dhcp.nerovik/192.0.2.77"},
      {.log_file = dir.File("dnsmasq.out"), .env = {}});
  {
    nt::NetNamespace::Entered inside(segment.Client());
    component::iface::FlushCache();
    // dnsmasq needs a moment to listen; the DHCP client waits on its own, the first query may
    // find DNS not yet up.
    ASSERT_TRUE(nt::WaitTcpListening("10.214.0.2", 53))
        << nt::Shell("cat " + dir.File("dnsmasq.out"));
    NameServer ns;
    ns.Net = "dhcp";
    ns.Addr = "dc";
    auto clients = transform({ns}, nullptr);
    ASSERT_EQ(clients.size(), 1u);
    boost::asio::io_context ioc;
    auto answer = common::net::conn::RunTask(ioc, [&]() -> awaitable<Result<Message>> {
      co_return co_await clients[0]->ExchangeContext(
          Message::Query(0x77, "www.dhcp.nerovik.", component::dns::message::type::kA));
    }());
    ASSERT_TRUE(answer.ok()) << answer.error().text()
                             << nt::Shell("cat " + dir.File("dnsmasq.out"));
    EXPECT_EQ(answer->header.id, 0x77);
    ASSERT_EQ(answer->answer.size(), 1u) << answer->String();
    EXPECT_EQ(std::get<component::dns::message::A>(answer->answer[0].data).addr.to_string(),
              "192.0.2.77");
    // In the order of the offer's option.
    EXPECT_EQ(clients[0]->Address(), "udp://10.214.0.3:53,udp://10.214.0.2:53");
  }
  component::iface::FlushCache();
}

}  // namespace
}  // namespace tarsel::dns
