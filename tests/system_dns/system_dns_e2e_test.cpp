// With DNS off, names resolve with the servers the operating system names. Each case runs this
// program again under `unshare --mount --net`: inside, the loopback and a veth link with the
// default route exist, a temporary resolv.conf is bound over /etc/resolv.conf and names
// 127.0.0.1, where dnsmasq (started by the case) knows web.nerovik.test. Nothing leaves the
// namespace, and the machine's own resolver is never asked. Needs the right to make namespaces
// (root); skipped without it.
#include <sys/mount.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/test_client.h"
#include "component/resolver/resolver.h"
#include "dns/system_client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace resolver = tarsel::component::resolver;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerProcess;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using tarsel::bridge::testing::CoreClient;
using tarsel::bridge::testing::Json;

constexpr char kInsideVariable[] = "NV_SYSTEM_DNS_NAMESPACE";
constexpr char kName[] = "web.nerovik.test";

bool InsideNamespace() {
  return std::getenv(kInsideVariable) != nullptr;
}

// Why namespaces cannot be made here, or "" when they can.
std::string NamespacesUnavailable() {
  if (nerovik::testing::FindProgram("unshare").empty()) return "unshare is not installed";
  std::string out = Shell("unshare --mount --net true 2>&1 && echo ok");
  if (out.find("ok") == std::string::npos) return "unshare --mount --net is not permitted: " + out;
  return "";
}

// Runs the current test again inside fresh mount and network namespaces; its output.
std::string RunCurrentTestInNamespace(int& status) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "cannot find this program";
  self[n] = '\0';
  const std::string command = std::string(kInsideVariable) + "=1 unshare --mount --net -- '" +
                              self + "' --gtest_filter=" + info->test_suite_name() + "." +
                              info->name() + " 2>&1; echo \"exit status $?\"";
  std::string out = Shell(command);
  status = out.find("exit status 0\n") != std::string::npos &&
                   out.find("[  PASSED  ] 1 test.") != std::string::npos
               ? 0
               : 1;
  return out;
}

// Outside the namespaces a case runs itself inside them and reports how that went.
#define NV_RUN_INSIDE_NAMESPACE()                                                     \
  if (!InsideNamespace()) {                                                           \
    if (std::string why = NamespacesUnavailable(); !why.empty()) GTEST_SKIP() << why; \
    int status = 1;                                                                   \
    std::string out = RunCurrentTestInNamespace(status);                              \
    EXPECT_EQ(status, 0) << "inside the namespace:\n" << out;                         \
    return;                                                                           \
  }

// Inside the namespaces: the loopback up, resolv.conf naming 127.0.0.1, dnsmasq on port 53.
class SystemDnsNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InsideNamespace()) return;
    ASSERT_EQ(Shell("ip link set lo up 2>&1"), "");
    // The system's servers count only while some link carries a default route; this one (a
    // veth pair with both ends inside) leads nowhere, the servers are reached over the loopback.
    ASSERT_EQ(Shell("(ip link add nvroute0 type veth peer name nvroute1 && "
                    "ip link set nvroute1 up && ip link set nvroute0 up && "
                    "ip addr add 10.216.0.1/30 dev nvroute0 && "
                    "ip route add default via 10.216.0.2) 2>&1 || echo failed"),
              "");
    const std::string conf = dir_.Write("resolv.conf", "nameserver 127.0.0.1\n");
    ASSERT_EQ(mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
        << "bind-mounting resolv.conf: " << strerror(errno);
    dnsmasq_ = PeerProcess({"dnsmasq", "-k", "-C", "/dev/null", "--user=root", "-p", "53",
                            "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                            "--no-hosts", std::string("--address=/") + kName + "/127.0.0.1",
                            "--log-queries", "--log-facility=" + dir_.File("dnsmasq.log"),
                            "--pid-file=" + dir_.File("dnsmasq.pid")});
    ASSERT_TRUE(dnsmasq_.WaitListening(53)) << "dnsmasq did not start";
  }

  std::string DnsmasqLog() const { return dir_.Read("dnsmasq.log"); }

  TempDir dir_{"nv-sysdns"};
  PeerProcess dnsmasq_;
};

// A result has no empty state, which a future needs: it travels in an optional.
template <class T>
T Await(asio::io_context& io, asio::awaitable<T> op) {
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return *asio::co_spawn(io, wrapped(std::move(op)), asio::use_future).get();
}

TEST_F(SystemDnsNamespace, LookupsWithoutAResolverAskTheServersOfResolvConf) {
  NV_RUN_INSIDE_NAMESPACE();
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });

  tarsel::dns::InstallSystemResolver();
  ASSERT_EQ(resolver::DefaultResolver.load(), nullptr);  // DNS is off
  auto ip = Await(io, resolver::ResolveIP(kName));
  ASSERT_TRUE(ip) << ip.error().text() << "\n" << DnsmasqLog();
  EXPECT_EQ(ip->to_string(), "127.0.0.1");
  auto v4 = Await(io, resolver::LookupIPv4WithResolver(kName, nullptr));
  ASSERT_TRUE(v4) << v4.error().text();
  EXPECT_EQ(v4->size(), 1u);
  // A name the server does not know stays unresolved.
  auto missing = Await(io, resolver::ResolveIP("missing.nerovik.test"));
  EXPECT_FALSE(missing);
  EXPECT_NE(DnsmasqLog().find("query[A] web.nerovik.test from 127.0.0.1"), std::string::npos)
      << DnsmasqLog();

  work.reset();
  io.stop();
  runner.join();
}

// The README's example, and a rule that sends everything DIRECT: a core with DNS off fetches
// from nginx by host name through its mixed port, over HTTP and SOCKS5 alike.
TEST_F(SystemDnsNamespace, CoreWithDnsOffFetchesByHostName) {
  NV_RUN_INSIDE_NAMESPACE();
  TempDir home("nv-sysdns-home");
  NginxServer nginx({.locations = "location = /who { return 200 \"$remote_addr\\n\"; }"});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_TRUE(core.Connected()) << "the core did not connect";
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", home.Path()}}.dump()), true);

  const std::string url =
      std::string("http://") + kName + ":" + std::to_string(nginx.Port()) + "/who";
  const Json configs[] = {
      Json{{"mode", "global"}},
      Json{{"mode", "rule"}, {"rule", Json::array({"MATCH,DIRECT"})}},
  };
  for (Json config : configs) {
    SCOPED_TRACE(config.dump());
    const uint16_t mixed = nerovik::testing::FreePort();
    config["mixed-port"] = mixed;
    ASSERT_EQ(core.Call("setupConfig", Json{{"config", config}}.dump()), "");
    ASSERT_EQ(core.Call("startListener"), true);
    ASSERT_TRUE(WaitTcpListening(mixed));
    const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
    EXPECT_EQ(Shell("curl -sS -m 10 -x http://" + proxy + " " + url + " 2>&1"), "127.0.0.1\n")
        << DnsmasqLog();
    EXPECT_EQ(Shell("curl -sS -m 10 --socks5-hostname " + proxy + " " + url + " 2>&1"),
              "127.0.0.1\n");
    ASSERT_EQ(core.Call("stopListener"), true);
  }
}

}  // namespace
