// The DHCP exchange on a segment of the test's own (two namespaces, one veth pair): dnsmasq as
// the DHCP server, and a Python responder for offers dnsmasq never sends (another client's,
// an ACK). Runs as root only: port 68 and the namespaces need it.
#include "component/dhcp/client.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "component/dhcp/segment_for_test.h"
#include "component/iface/iface.h"
#include "support/temp_dir.h"

namespace tarsel::component::dhcp {
namespace {

namespace nt = nerovik::testing;
using Addresses = std::vector<boost::asio::ip::address>;

// Answers each DISCOVER on "ds" with, in this order: an OFFER for another transaction, an ACK
// for this one, then the OFFER for this one listing 10.214.0.3 and 10.214.0.2.
constexpr char kResponder[] = R"(
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"ds")
s.bind(("0.0.0.0", 67))
def reply(xid, chaddr, kind, servers):
    fixed = struct.pack("!BBBBIHHIIII", 2, 1, 6, 0, xid, 0, 0x8000, 0,
                        0x0ad60064, 0x0ad60002, 0) + chaddr + bytes(192)
    dns = b"".join(socket.inet_aton(a) for a in servers)
    return fixed + bytes([99, 130, 83, 99, 53, 1, kind, 6, len(dns)]) + dns + bytes([255])
while True:
    data, _ = s.recvfrom(2048)
    xid = struct.unpack("!I", data[4:8])[0]
    chaddr = data[28:44]
    for packet in (reply(xid ^ 1, chaddr, 2, ["10.9.9.9"]), reply(xid, chaddr, 5, ["10.8.8.8"]),
                   reply(xid, chaddr, 2, ["10.214.0.3", "10.214.0.2"])):
        s.sendto(packet, ("255.255.255.255", 68))
)";

Result<Addresses> Ask(const std::string& iface, std::chrono::milliseconds limit) {
  boost::asio::io_context ioc;
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ioc.get_executor(),
      common::net::conn::Clock::now() + limit);
  auto result = common::net::conn::RunTask(ioc, ResolveDNSFromDHCP(ctx, iface));
  cancel();
  return result;
}

std::vector<std::string> Texts(const Addresses& list) {
  std::vector<std::string> out;
  for (const auto& a : list)
    out.push_back(a.to_string());
  return out;
}

class DhcpSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (port 68, namespaces)";
    if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    segment_ = std::make_unique<testing::Segment>();
  }
  void TearDown() override {
    entered_.reset();
    iface::FlushCache();
  }
  // The test thread's sockets and interface lookups are the client's from here on.
  void EnterClient() {
    entered_ = std::make_unique<nt::NetNamespace::Entered>(segment_->Client());
    iface::FlushCache();
  }

  nt::TempDir dir_{"nv-dhcp"};
  std::unique_ptr<testing::Segment> segment_;
  std::unique_ptr<nt::NetNamespace::Entered> entered_;
};

TEST_F(DhcpSegment, DnsmasqOffersItsServersInOrder) {
  auto dnsmasq = segment_->Server().Start(
      {"dnsmasq", "-d", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--port=0",
       "--user=root", "--no-ping", "--interface=ds", "--bind-interfaces",
       "--pid-file=", "--dhcp-leasefile=" + dir_.File("leases"),
       "--dhcp-range=10.214.0.100,10.214.0.150,255.255.255.0,1h",
       "--dhcp-option=option:dns-server,10.214.0.3,10.214.0.2"},
      {.log_file = dir_.File("dnsmasq.out"), .env = {}});
  EnterClient();
  // dnsmasq needs a moment to open its DHCP socket; a DISCOVER before that goes unanswered.
  Result<Addresses> got = Error::New("not asked");
  for (int attempt = 0; attempt < 10 && !got; ++attempt)
    got = Ask("dc", std::chrono::milliseconds(500));
  ASSERT_TRUE(got.ok()) << got.error().text() << nt::Shell("cat " + dir_.File("dnsmasq.out"));
  EXPECT_EQ(Texts(*got), (std::vector<std::string>{"10.214.0.3", "10.214.0.2"}));
  // The exchange stopped at the offer: no lease was taken.
  EXPECT_EQ(nt::Shell("cat " + dir_.File("leases") + " 2>/dev/null"), "");
}

TEST_F(DhcpSegment, OtherTransactionsAndAcksAreSkipped) {
  auto responder = segment_->Server().Start({"python3", "-c", kResponder},
                                            {.log_file = dir_.File("responder.out"), .env = {}});
  EnterClient();
  Result<Addresses> got = Error::New("not asked");
  for (int attempt = 0; attempt < 10 && !got; ++attempt)
    got = Ask("dc", std::chrono::milliseconds(500));
  ASSERT_TRUE(got.ok()) << got.error().text() << nt::Shell("cat " + dir_.File("responder.out"));
  EXPECT_EQ(Texts(*got), (std::vector<std::string>{"10.214.0.3", "10.214.0.2"}));
}

TEST_F(DhcpSegment, SilentSegmentAndMissingInterface) {
  EnterClient();
  const auto start = std::chrono::steady_clock::now();
  auto silent = Ask("dc", std::chrono::seconds(1));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().text(), "DHCP not responding");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  auto missing = Ask("nosuch0", std::chrono::seconds(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "interface not found");
}

// Without the right to bind ports below 1024 (dropped for one thread: capabilities are per
// thread on Linux) the error says why.
TEST(DhcpSocket, WithoutPrivilegeTheErrorSaysRootIsNeeded) {
  if (geteuid() != 0) GTEST_SKIP() << "drops a capability it must first have";
  std::string error;
  std::thread unprivileged([&error] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    data[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
    if (syscall(SYS_capset, &header, data) != 0) return;
    boost::asio::io_context ioc;
    auto socket = ListenDHCPClient(ioc.get_executor(), "lo");
    error = socket ? "bound" : socket.error().text();
  });
  unprivileged.join();
  EXPECT_NE(error.find("needs root"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarsel::component::dhcp
