// The HTTP server against curl (HTTP/1.1 and HTTP/2 with prior knowledge) and nghttp.
#include "component/httpserver/server.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::httpserver {
namespace {
namespace asio = boost::asio;
using common::net::conn::kEOF;
using common::net::conn::Task;
using nerovik::testing::FindProgram;
using nerovik::testing::Shell;

// "/hello" answers which protocol carried it; "/echo" sends the body back as it arrives.
Task<void> Answer(http2::ServerRequest& request, http2::ResponseWriter& response) {
  if (request.path == "/echo") {
    std::vector<uint8_t> chunk(40000);
    for (;;) {
      auto r = co_await request.body->Read(chunk);
      if (r.n > 0) {
        auto w = co_await response.Write({chunk.data(), r.n});
        if (w.err) co_return;
      }
      if (r.err) co_return;
    }
  }
  if (request.path == "/hello") {
    response.Header().emplace_back("Content-Type", "text/plain");
    std::string text = "hello over HTTP/" + std::to_string(request.proto_major) + " " +
                       request.method + " " + request.authority;
    co_await response.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    co_return;
  }
  co_await response.WriteHeader(404);
}

Task<void> Serve(common::net::conn::ConnPtr conn, const ServerOptions* options) {
  co_await ServeConn(conn, Answer, *options);
}

Task<void> AcceptLoop(asio::ip::tcp::acceptor* acceptor, const ServerOptions* options) {
  for (;;) {
    auto accepted = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(accepted)) co_return;
    auto socket = std::move(std::get<1>(accepted));
    auto conn = std::make_shared<common::net::conn::TcpConn>(std::move(socket));
    asio::co_spawn(acceptor->get_executor(), Serve(conn, options), asio::detached);
  }
}

class HttpServerInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindProgram("curl").empty() || FindProgram("nghttp").empty())
      GTEST_SKIP() << "curl or nghttp (nghttp2-client) not installed";
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, AcceptLoop(&acceptor_, &options_), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    asio::post(ioc_, [this] { acceptor_.close(); });
    work_.reset();
    ioc_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  asio::ip::tcp::acceptor acceptor_{ioc_};
  ServerOptions options_;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(HttpServerInterop, CurlOverBothProtocolsOnOnePort) {
  struct Case {
    std::string flags;
    std::string body;
  };
  const Case cases[] = {
      {"--http2-prior-knowledge", "hello over HTTP/2 GET 127.0.0.1:" + std::to_string(port_)},
      {"--http1.1", "hello over HTTP/1 GET 127.0.0.1:" + std::to_string(port_)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shell("curl -sS --max-time 10 " + c.flags + " " + Url("/hello")), c.body) << c.flags;
  }
  EXPECT_EQ(Shell("curl -sS --max-time 10 -o /dev/null -w '%{http_code} %{http_version}' "
                  "--http2-prior-knowledge " +
                  Url("/missing")),
            "404 2");
}

TEST_F(HttpServerInterop, BodiesBeyondThePeersWindowEchoByteExact) {
  nerovik::testing::TempDir dir;
  std::string upload;
  for (int i = 0; i < 3 << 20; ++i)
    upload.push_back(static_cast<char>(i * 31 + i / 4096));
  std::string path = dir.Write("upload.bin", upload);
  // nghttp speaks HTTP/2 with prior knowledge to http:// addresses, with the protocol's 64 KiB
  // default window on its side.
  Shell("nghttp -d " + path + " " + Url("/echo") + " > " + dir.File("nghttp.out"));
  EXPECT_TRUE(dir.Read("nghttp.out") == upload) << dir.Read("nghttp.out").size();
  for (const char* flags : {"--http2-prior-knowledge", "--http1.1"}) {
    Shell("curl -sS --max-time 20 " + std::string(flags) + " --data-binary @" + path + " " +
          Url("/echo") + " -o " + dir.File("curl.out"));
    EXPECT_TRUE(dir.Read("curl.out") == upload) << flags << " " << dir.Read("curl.out").size();
  }
}

}  // namespace
}  // namespace tarsel::component::httpserver
