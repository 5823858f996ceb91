// The adapter of a "mieru" entry dials the listener in this process over either transport;
// after the adapter's Close the next dial starts its client again.
#include "listener/mieru/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/entry_for_test.h"
#include "common/net/conn/run_for_test.h"
#include "component/listen/listen_config.h"
#include "context/cancel/context.h"
#include "listener/sockets/fake_tunnel_for_test.h"

namespace tarsel::listener::mieru {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;

void DialTwiceOver(const std::string& transport) {
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread engine([&] { ioc.run(); });
  // The destination: says hello and closes.
  asio::io_context target_ioc;
  asio::ip::tcp::acceptor target(target_ioc, {asio::ip::address_v4::loopback(), 0});
  std::thread greeter([&] {
    for (int i = 0; i < 2; ++i) {
      asio::ip::tcp::socket s = target.accept();
      asio::write(s, asio::buffer(std::string("hello")));
    }
  });

  auto tunnel = std::make_shared<testing::FakeTunnel>();
  ListenerSettings settings;
  settings.Listen = "127.0.0.1:0";
  settings.Transport = transport;
  settings.Server.users = {{"bob", "bob-password"}};
  auto l =
      NewListener({ioc.get_executor(), component::listen::NewListenConfig(), tunnel, {}}, settings);
  ASSERT_TRUE(l) << l.error().text();
  const uint16_t port = (*l)->AddrList()[0].Port();
  auto proxy = adapter::outbound::ParseEntryForTest(
      R"({"name":"m","type":"mieru","server":"127.0.0.1","transport":")" + transport +
      R"(","username":"bob",)"
      R"("password":"bob-password","port":)" +
      std::to_string(port) + "}");
  ASSERT_TRUE(proxy) << proxy.error().text();
  // The adapter itself: the parser's wrapper closes it only once.
  auto adapter = (*proxy)->Adapter();
  if (auto* closing = dynamic_cast<adapter::outbound::autoCloseProxyAdapter*>(adapter.get()))
    adapter = closing->Adapter();

  asio::io_context client;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Runs until nothing is left to do: a client still running after Close would keep its
    // underlay reading and the loop busy.
    const std::string got = conn::RunTask(client, [&]() -> conn::Task<std::string> {
      auto metadata = std::make_shared<constant::Metadata>();
      metadata->NetWork = constant::TCP;
      metadata->DstIP = asio::ip::address_v4::loopback();
      metadata->DstPort = target.local_endpoint().port();
      auto c = co_await adapter->DialContext(context::Context::Background(), metadata);
      if (!c) co_return "dial: " + c.error().text();
      std::string text;
      std::vector<uint8_t> buf(64);
      for (;;) {
        conn::IoResult r = co_await (*c)->Read(buf);
        text.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
        if (r.err) break;
      }
      (*c)->Close();
      EXPECT_FALSE(adapter->Close());
      co_return text;
    }());
    EXPECT_EQ(got, "hello");
  }
  ASSERT_EQ(tunnel->Tcp().size(), 2u);
  EXPECT_EQ(tunnel->Tcp()[1].InUser, "bob");
  greeter.join();
  (*l)->Close();
  work.reset();
  ioc.stop();
  engine.join();
}

TEST(MieruListener, TheAdapterDialsAgainAfterItsClose) {
  for (const std::string transport : {"TCP", "UDP"}) {
    SCOPED_TRACE(transport);
    DialTwiceOver(transport);
  }
}

}  // namespace
}  // namespace tarsel::listener::mieru
