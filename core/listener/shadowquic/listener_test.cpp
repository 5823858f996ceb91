// The ShadowQUIC listener's settings and life: the JLS server name taken from the upstream, the
// upstream checked first, the listen list with blanks and empty parts, and a later address that
// cannot be opened, all while the engine's threads run the servers' first steps.
#include "listener/shadowquic/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

namespace tarsel::listener::shadowquic {
namespace {

TEST(ShadowQuicListener, JlsServerNameFromTheUpstream) {
  struct Case {
    const char* addr;
    const char* want;
  };
  const Case cases[] = {
      {"www.example.com:443", "www.example.com"},
      {"www.example.com", "www.example.com"},
      {"192.0.2.1:443", ""},
      {"[2001:db8::1]:443", ""},
      {"2001:db8::1", ""},
      {"192.0.2.1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultJlsServerName(c.addr), c.want) << c.addr;
  }
}

TEST(ShadowQuicListener, UpstreamIsCheckedBeforeAnythingElse) {
  boost::asio::io_context ioc;
  ShadowQuicServer config;
  config.JLSUpstream.Addr = " \t ";
  config.QUICVersions = {"v9"};
  config.Listen = "256.0.0.1:1";
  auto l = Listener::New({ioc.get_executor(), {}, nullptr, {}}, config);
  EXPECT_EQ(l.error().text(), "shadowquic: jls-upstream.addr is required");
}

TEST(ShadowQuicListener, OpensEachListedAddressAndReleasesOnFailure) {
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] { ioc.run(); });
  ShadowQuicServer config;
  config.Enable = true;
  config.Users = {{"alice", "secret"}};
  config.JLSUpstream.Addr = "127.0.0.1:443";
  for (int i = 0; i < 20; ++i) {
    config.Listen = " 127.0.0.1:0 , 127.0.0.1:0,";
    auto l = Listener::New({ioc.get_executor(), {}, nullptr, {}}, config);
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ((*l)->AddrList().size(), 2u);
    (*l)->Close();
    l = Error::New("released");
    config.Listen = "127.0.0.1:0,256.0.0.1:1";
    EXPECT_FALSE(Listener::New({ioc.get_executor(), {}, nullptr, {}}, config));
  }
  work.reset();
  for (auto& t : threads)
    t.join();
}

}  // namespace
}  // namespace tarsel::listener::shadowquic
