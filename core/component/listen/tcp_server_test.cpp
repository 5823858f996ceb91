// The pause of an accept loop after failed accepts (out of descriptors and the like), which
// accepted connections count among the inbound connections, and where the loop runs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/net/conn/connection_places.h"
#include "component/listen/inbound_connections.h"
#include "component/listen/tcp_server.h"

namespace tarsel::component::listen {
namespace {

using std::chrono::milliseconds;

TEST(AcceptPause, StartsShortDoublesAndStopsAtOneSecond) {
  struct Case {
    milliseconds previous;
    milliseconds next;
  };
  const Case cases[] = {
      {milliseconds(0), milliseconds(5)},      {milliseconds(5), milliseconds(10)},
      {milliseconds(10), milliseconds(20)},    {milliseconds(320), milliseconds(640)},
      {milliseconds(640), milliseconds(1000)}, {milliseconds(1000), milliseconds(1000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NextAcceptPause(c.previous), c.next) << c.previous.count();
  // A run of failures never spins: it reaches the longest pause and stays there.
  milliseconds pause{0};
  for (int i = 0; i < 20; ++i)
    pause = NextAcceptPause(pause);
  EXPECT_EQ(pause, kLongestAcceptPause);
}

TEST(TcpServerCounting, OnlyCountedServersAddTheirConnectionsToTheCount) {
  struct Case {
    TcpServer::Counting counting;
    size_t added;
  };
  const Case cases[] = {{TcpServer::Counting::kCounted, 1}, {TcpServer::Counting::kUncounted, 0}};
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    auto work = boost::asio::make_work_guard(ioc);
    std::thread runner([&] { ioc.run(); });
    std::promise<size_t> counted;
    common::net::conn::ConnPtr held;
    auto server = TcpServer::Listen(
        ioc.get_executor(), component::listen::NewListenConfig(), "127.0.0.1:0",
        [&](ConnPtr conn) {
          held = conn;  // still open when the count is read
          counted.set_value(OpenConnections());
        },
        TcpServer::Opening::kData, c.counting);
    ASSERT_TRUE(server) << server.error().text();
    const size_t before = OpenConnections();
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((*server)->LocalAddr().Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto count = counted.get_future();
    ASSERT_EQ(count.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(count.get(), before + c.added) << static_cast<int>(c.counting);
    ::close(client);
    (*server)->Close();
    boost::asio::post(ioc, [&] { held.reset(); });
    work.reset();
    runner.join();
  }
}

int ConnectToLoopbackPort(uint16_t port) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(client);
    return -1;
  }
  return client;
}

// With the runtime's places installed, the accept loop runs on one of them (single-threaded),
// not on the executor the server was given: a connection is served there, and Close releases
// the port (nothing accepts there any more) whether it is called from another thread or from
// that place's own thread (where waiting for the place would never end).
TEST(TcpServerPlace, AcceptsOnAPlaceAndClosesFromAnyThread) {
  const bool kFromPlace[] = {false, true};
  for (const bool from_place : kFromPlace) {
    boost::asio::io_context given;  // stopped: nothing may need it
    given.stop();
    boost::asio::io_context place;
    auto work = boost::asio::make_work_guard(place);
    std::thread runner([&] { place.run(); });
    common::net::conn::SetConnectionPlaces([&] {
      return common::net::conn::ConnectionPlace{place.get_executor(), nullptr, true};
    });
    std::shared_ptr<TcpServer> server;
    std::promise<bool> served;
    common::net::conn::ConnPtr held;
    auto listened = TcpServer::Listen(
        given.get_executor(), component::listen::NewListenConfig(), "127.0.0.1:0",
        [&](ConnPtr conn) {
          held = conn;
          if (from_place) server->Close();
          served.set_value(place.get_executor().running_in_this_thread());
        },
        TcpServer::Opening::kData, TcpServer::Counting::kUncounted);
    ASSERT_TRUE(listened) << listened.error().text();
    const uint16_t port = (*listened)->LocalAddr().Port();
    boost::asio::post(place, [&] { server = *listened; });
    // The server is set on the place before the first connection reaches it.
    std::promise<void> set;
    boost::asio::post(place, [&] { set.set_value(); });
    set.get_future().wait();
    const int client = ConnectToLoopbackPort(port);
    ASSERT_GE(client, 0);
    auto on_place = served.get_future();
    ASSERT_EQ(on_place.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(on_place.get()) << from_place;
    if (!from_place) server->Close();
    const int after_close = ConnectToLoopbackPort(port);
    EXPECT_LT(after_close, 0) << from_place;
    if (after_close >= 0) ::close(after_close);
    ::close(client);
    boost::asio::post(place, [&] {
      held.reset();
      server.reset();
    });
    work.reset();
    runner.join();
    common::net::conn::SetConnectionPlaces(nullptr);
  }
}

}  // namespace
}  // namespace tarsel::component::listen
