// The namespace helper: a server inside is reachable over the host link, and everything the
// helper made (the namespace, its link, programs left running inside) is gone afterwards.
#include "support/netns.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <iterator>

namespace nerovik::testing {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;

bool Listed(const std::string& name) {
  return Shell("ip netns list").find(name) != std::string::npos;
}

// Exists and is not a zombie waiting for its parent.
bool Running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

TEST(NetNamespaceTest, HostReachesInsideAndEverythingIsRemoved) {
  if (auto why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  std::string name, host_dev_addr, left_pid;
  {
    NetNamespace ns("t");
    name = ns.Name();
    EXPECT_TRUE(Listed(name));
    auto link = ns.LinkToHost();
    host_dev_addr = link.host_ip;
    EXPECT_NE(Shell("ip -4 -o addr show").find(" " + link.host_ip + "/30"), std::string::npos);

    asio::io_context ioc;
    tcp::acceptor inside(ioc);
    {
      NetNamespace::Entered entered(ns);  // the listening socket is made inside
      inside = tcp::acceptor(ioc, tcp::endpoint(asio::ip::make_address(link.inside_ip), 0));
    }
    tcp::socket from_host(ioc);
    boost::system::error_code ec;
    from_host.connect(inside.local_endpoint(), ec);
    EXPECT_FALSE(ec) << ec.message();
    // From the host's namespace the inside address is not a local one.
    EXPECT_EQ(Shell("ip -4 -o addr show").find(" " + link.inside_ip + "/"), std::string::npos);

    ns.Run("sh -c 'sleep 30 &'");  // left running by the test
    left_pid = Shell("ip netns pids " + name);
    ASSERT_FALSE(left_pid.empty());
  }
  EXPECT_FALSE(Listed(name));
  const pid_t left = static_cast<pid_t>(std::stol(left_pid));
  for (int i = 0; i < 100 && Running(left); ++i)
    ::usleep(10000);
  EXPECT_FALSE(Running(left));
  EXPECT_EQ(Shell("ip -4 -o addr show").find(" " + host_dev_addr + "/30"), std::string::npos);
}

TEST(NetNamespaceTest, TwoNamespacesOfOneProcessHaveTheirOwnNames) {
  if (auto why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  NetNamespace a("t"), b("t");
  EXPECT_NE(a.Name(), b.Name());
  EXPECT_NE(a.Name().find(std::to_string(::getpid())), std::string::npos);
}

// Every part of a compound command stays inside: a fresh namespace has only its loopback link,
// so a link count written by the second command shows where it ran.
TEST(NetNamespaceTest, CompoundCommandRunsWhollyInside) {
  if (auto why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  NetNamespace ns("t");
  char path[] = "/tmp/nv-netns-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ns.Run("true && ip -o link show | wc -l > " + std::string(path) + "; echo 'it''s' >/dev/null");
  std::ifstream count(path);
  int links = 0;
  count >> links;
  ::unlink(path);
  EXPECT_EQ(links, 1);
}

}  // namespace
}  // namespace nerovik::testing
