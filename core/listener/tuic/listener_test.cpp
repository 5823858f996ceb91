// The TUIC listener's life: opened and closed at once, and a later address that cannot be
// opened, both while the engine's threads run the servers' first steps; a re-applied
// configuration's listener binds the ports its predecessor had.
#include "listener/tuic/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

#include "component/ca/keypair.h"

namespace tarsel::listener::tuic {
namespace {

TEST(TuicListener, ClosedAndReleasedAtOnceAfterItOpened) {
  auto pair = component::ca::NewRandomTLSKeyPair("p256");
  ASSERT_TRUE(pair);
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] { ioc.run(); });
  TuicServer config;
  config.Enable = true;
  config.Users = {{"01020304-0506-0708-090a-0b0c0d0e0f10", "secret"}};
  config.Certificate = pair->certificate_pem;
  config.PrivateKey = pair->key_pem;
  for (int i = 0; i < 50; ++i) {
    config.Listen = "127.0.0.1:0,127.0.0.1:0";
    auto l = Listener::New({ioc.get_executor(), {}, nullptr, {}}, config);
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ((*l)->AddrList().size(), 2u);
    (*l)->Close();
    l = Error::New("released");
    // The first address opens, the second cannot: New closes and releases what it opened.
    config.Listen = "127.0.0.1:0,256.0.0.1:1";
    EXPECT_FALSE(Listener::New({ioc.get_executor(), {}, nullptr, {}}, config));
  }
  work.reset();
  for (auto& t : threads)
    t.join();
}

// The engine's thread is busy when the old listener closes: its sockets close there, yet the
// new listener on the same ports must not meet "address already in use".
TEST(TuicListener, ItsPortsAreFreeOnceCloseReturns) {
  auto pair = component::ca::NewRandomTLSKeyPair("p256");
  ASSERT_TRUE(pair);
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::thread thread([&] { ioc.run(); });
  TuicServer config;
  config.Enable = true;
  config.Users = {{"01020304-0506-0708-090a-0b0c0d0e0f10", "secret"}};
  config.Certificate = pair->certificate_pem;
  config.PrivateKey = pair->key_pem;
  config.Listen = "127.0.0.1:0,127.0.0.1:0";
  auto old = Listener::New({ioc.get_executor(), {}, nullptr, {}}, config);
  ASSERT_TRUE(old) << old.error().text();
  const auto addrs = (*old)->AddrList();
  ASSERT_EQ(addrs.size(), 2u);
  boost::asio::post(ioc, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  (*old)->Close();
  config.Listen = addrs[0].String() + "," + addrs[1].String();
  auto next = Listener::New({ioc.get_executor(), {}, nullptr, {}}, config);
  EXPECT_TRUE(next) << next.error().text();
  if (next) (*next)->Close();
  work.reset();
  thread.join();
}

}  // namespace
}  // namespace tarsel::listener::tuic
