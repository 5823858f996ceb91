// The SOCKS5 client opening against Debian's microsocks with user and password, carrying
// bytes to an echo server behind it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "transport/socks5/client_handshake.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::socks5 {
namespace {
namespace asio = boost::asio;
namespace conn = common::net::conn;
using asio::ip::tcp;

uint16_t FreePort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

class EchoServer {
 public:
  EchoServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(ioc_, Accept(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~EchoServer() {
    ioc_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  Task<void> Accept() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      asio::co_spawn(ioc_, Echo(std::move(std::get<1>(accepted))), asio::detached);
    }
  }
  static Task<void> Echo(tcp::socket s) {
    std::vector<uint8_t> buf(4096);
    for (;;) {
      auto got = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      size_t n = std::get<1>(got);
      if (n > 0) {
        auto sent = co_await asio::async_write(s, asio::buffer(buf.data(), n),
                                               asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(sent)) co_return;
      }
      if (std::get<0>(got)) co_return;
    }
  }
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

bool WaitListening(uint16_t port) {
  asio::io_context ioc;
  for (int i = 0; i < 100; ++i) {
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Opens the proxy connection, runs the handshake and echoes a message; gives the handshake
// error or the text that came back.
Task<std::string> EchoThrough(uint16_t proxy, uint16_t echo, User user) {
  auto raw = co_await conn::DialTcp(tcp::endpoint(asio::ip::address_v4::loopback(), proxy));
  if (!raw) co_return "dial: " + raw.error().text();
  (*raw)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  auto target = ParseAddr("127.0.0.1:" + std::to_string(echo));
  auto shake = co_await ClientHandshake(**raw, target->view(), Command::kConnect, user);
  if (shake.err) co_return shake.err.text();
  std::string msg = "hello through socks";
  std::vector<uint8_t> out(msg.begin(), msg.end());
  auto w = co_await (*raw)->Write(out);
  if (w.err) co_return w.err.text();
  std::vector<uint8_t> back(msg.size());
  Error err = co_await ReadFull(**raw, back);
  (*raw)->Close();
  if (err) co_return err.text();
  co_return std::string(back.begin(), back.end());
}

TEST(Socks5ClientInterop, MicrosocksWithUserAndPassword) {
  EchoServer echo;
  uint16_t port = FreePort();
  Process server({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "alice", "-P",
                  "wonderland"});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitListening(port));
  asio::io_context ioc;
  EXPECT_EQ(conn::RunTask(ioc, EchoThrough(port, echo.Port(), {"alice", "wonderland"})),
            "hello through socks");
  EXPECT_EQ(conn::RunTask(ioc, EchoThrough(port, echo.Port(), {"alice", "wrong"})),
            "rejected username/password");
}

}  // namespace
}  // namespace tarsel::transport::socks5
