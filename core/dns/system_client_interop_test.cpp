// A system DNS server on an IPv6 link-local address, as routers announce them: the zone of the
// address (the interface's index as Windows reports it, or its name as resolv.conf may write it)
// takes the query out of the right link. dnsmasq answers in the other namespace of a segment of
// the test's own. Runs as root only.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/dhcp/segment_for_test.h"
#include "component/dns/message/rdata.h"
#include "component/iface/iface.h"
#include "dns/system_client.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::dns {
namespace {

namespace nt = nerovik::testing;

TEST(SystemClientInterop, LinkLocalServersAreAskedThroughTheirZone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (port 53, namespaces)";
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  component::dhcp::testing::Segment segment;
  segment.Client().Run("ip -6 addr add fe80::1/64 dev dc nodad");
  segment.Server().Run("ip -6 addr add fe80::2/64 dev ds nodad");
  nt::TempDir dir("nv-sysdns-ll");
  auto dnsmasq = segment.Server().Start(
      {"dnsmasq", "-d", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--user=root",
       "--interface=ds", "--bind-interfaces", "--pid-file=", "--log-queries",
       "--address=/www.ll.nerovik/192.0.2.66"},
      {.log_file = dir.File("dnsmasq.out"), .env = {}});
  nt::NetNamespace::Entered inside(segment.Client());
  ASSERT_TRUE(nt::WaitTcpListening("10.214.0.2", 53))
      << nt::Shell("cat " + dir.File("dnsmasq.out"));
  const std::string index = std::to_string(if_nametoindex("dc"));
  for (const std::string& server : {"fe80::2%" + index, std::string("fe80::2%dc")}) {
    SCOPED_TRACE(server);
    systemClient c({}, [server] { return SystemServers{{server}, {}}; });
    boost::asio::io_context ioc;
    auto answer = common::net::conn::RunTask(ioc, [&]() -> awaitable<Result<Message>> {
      co_return co_await c.ExchangeContext(
          Message::Query(0x66, "www.ll.nerovik.", component::dns::message::type::kA));
    }());
    ASSERT_TRUE(answer.ok()) << answer.error().text()
                             << nt::Shell("cat " + dir.File("dnsmasq.out"));
    EXPECT_EQ(answer->header.id, 0x66);
    ASSERT_EQ(answer->answer.size(), 1u) << answer->String();
    EXPECT_EQ(std::get<component::dns::message::A>(answer->answer[0].data).addr.to_string(),
              "192.0.2.66");
  }
  EXPECT_NE(nt::Shell("cat " + dir.File("dnsmasq.out")).find("from fe80::1"), std::string::npos);
}

}  // namespace
}  // namespace tarsel::dns
