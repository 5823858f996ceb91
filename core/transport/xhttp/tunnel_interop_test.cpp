// Tunnels of our client through our server, over HTTP/1.1 and HTTP/2, in every mode and
// placement: 1 MB each way must come back byte for byte.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <thread>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "component/httpserver/server.h"
#include "transport/xhttp/client.h"
#include "transport/xhttp/server.h"

namespace tarsel::transport::xhttp {
namespace {
namespace asio = boost::asio;
namespace conn = common::net::conn;
using conn::Task;

// Our server echoing every tunnel.
class XhttpEchoServer {
 public:
  XhttpEchoServer(asio::io_context& ioc, const Config& config, ServerLimits limits = {})
      : acceptor_(ioc) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    auto handler = NewServerHandler(
        config, [](conn::ConnPtr c) { return Echo(c); }, {}, limits);
    EXPECT_TRUE(handler) << handler.error().text();
    handler_ = *handler;
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  void Stop() { acceptor_.close(); }

 private:
  static Task<void> Echo(conn::ConnPtr c) {
    std::vector<uint8_t> chunk(32768);
    for (;;) {
      auto r = co_await c->Read(chunk);
      if (r.n > 0) {
        auto w = co_await c->Write({chunk.data(), r.n});
        if (w.err) break;
      }
      if (r.err) break;
    }
    c->Close();
  }
  Task<void> Accept() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      auto c = std::make_shared<conn::TcpConn>(std::move(std::get<1>(accepted)));
      asio::co_spawn(acceptor_.get_executor(),
                     component::httpserver::ServeConn(c, handler_, options_), asio::detached);
    }
  }

  asio::ip::tcp::acceptor acceptor_;
  component::httpserver::ServerOptions options_;
  component::http2::Handler handler_;
};

TransportMaker PlainMaker(uint16_t port, std::vector<std::string> alpn) {
  return [port, alpn] {
    return NewTransport(
        [port]() -> Task<Result<conn::ConnPtr>> {
          auto c = co_await conn::DialTcp({asio::ip::address_v4::loopback(), port});
          if (!c.ok()) co_return c.error();
          co_return conn::ConnPtr(*c);
        },
        [](conn::ConnPtr c, bool) -> Task<Result<conn::ConnPtr>> { co_return c; }, nullptr, alpn,
        0);
  };
}

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 13 + i / 1000);
  return s;
}

// Writes `data` in pieces while reading the echo; gives what came back.
Task<std::string> EchoThrough(conn::ConnPtr c, std::string text) {
  auto ex = co_await asio::this_coro::executor;
  auto data = std::make_shared<const std::string>(std::move(text));
  asio::co_spawn(
      ex,
      [](conn::ConnPtr c, std::shared_ptr<const std::string> d) -> Task<void> {
        for (size_t at = 0; at < d->size(); at += 20000) {
          size_t n = std::min<size_t>(20000, d->size() - at);
          auto w = co_await c->Write({reinterpret_cast<const uint8_t*>(d->data()) + at, n});
          if (w.err) {
            ADD_FAILURE() << "write: " << w.err.text();
            co_return;
          }
        }
      }(c, data),
      asio::detached);
  std::string back;
  std::vector<uint8_t> chunk(65536);
  while (back.size() < data->size()) {
    auto r = co_await c->Read(chunk);
    back.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
    if (r.err) {
      ADD_FAILURE() << "read: " << r.err.text();
      break;
    }
  }
  c->Close();
  co_return back;
}

class XhttpTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }
  template <class T>
  T Run(Task<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    asio::co_spawn(ioc_, std::move(task), [&](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      done.set_value(std::move(value));
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  }
  // One round trip of `size` bytes through a fresh server and client with `config`.
  void RoundTrip(const Config& config, std::vector<std::string> alpn, const std::string& label,
                 size_t size = 1 << 20) {
    std::unique_ptr<XhttpEchoServer> server;
    std::promise<void> made;
    asio::post(ioc_, [&] {
      server = std::make_unique<XhttpEchoServer>(ioc_, config);
      made.set_value();
    });
    made.get_future().wait();
    auto client = Client::New(config, PlainMaker(server->Port(), alpn), {}, false);
    ASSERT_TRUE(client) << client.error().text();
    std::string data = Pattern(size);
    std::string back = Run([](std::shared_ptr<Client> cl, std::string d) -> Task<std::string> {
      auto c = co_await cl->Dial();
      if (!c) {
        ADD_FAILURE() << "dial: " << c.error().text();
        co_return std::string();
      }
      co_return co_await EchoThrough(*c, std::move(d));
    }(*client, data));
    EXPECT_TRUE(back == data) << label << ": " << back.size();
    (*client)->Close();
    std::promise<void> stopped;
    asio::post(ioc_, [&] {
      server->Stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    // Kept to the end: its connections' tasks still refer to it.
    servers_.push_back(std::move(server));
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  std::thread thread_;
  std::vector<std::unique_ptr<XhttpEchoServer>> servers_;
};

TEST_F(XhttpTunnel, EveryModeAndPlacement) {
  struct Case {
    std::string mode, placement, data_placement;
  };
  std::vector<Case> cases = {{"stream-one", "", ""}};
  for (std::string placement : {"path", "query", "cookie", "header"}) {
    cases.push_back({"stream-up", placement, ""});
    cases.push_back({"packet-up", placement, ""});
  }
  for (std::string data : {"header", "cookie", "auto"})
    cases.push_back({"packet-up", "", data});
  for (const auto& alpn : {std::vector<std::string>{"http/1.1"}, std::vector<std::string>{}}) {
    for (const auto& c : cases) {
      Config config;
      config.Host = "xhttp.test";
      config.Path = "/xh";
      config.Mode = c.mode;
      config.SessionPlacement = c.placement;
      config.SeqPlacement = c.placement;
      config.UplinkDataPlacement = c.data_placement;
      config.UplinkDataKey = c.data_placement.empty() ? "" : "x-data";
      if (c.data_placement == "header" || c.data_placement == "cookie") {
        config.ScMaxEachPostBytes = "20000";
      }
      RoundTrip(
          config, alpn,
          (alpn.empty() ? "h2 " : "h1 ") + c.mode + " " + c.placement + " " + c.data_placement);
    }
  }
}

TEST_F(XhttpTunnel, EachPaddingOnce) {
  struct Case {
    std::string placement, method;
  };
  const Case cases[] = {{"header", "repeat-x"},
                        {"query", "repeat-x"},
                        {"cookie", "repeat-x"},
                        {"header", "tokenish"}};
  for (const auto& c : cases) {
    Config config;
    config.Host = "xhttp.test";
    config.Mode = "stream-up";
    config.XPaddingObfsMode = true;
    config.XPaddingPlacement = c.placement;
    config.XPaddingKey = "pad";
    config.XPaddingHeader = "X-Pad";
    config.XPaddingMethod = c.method;
    RoundTrip(config, {}, c.placement + " " + c.method, 100000);
  }
}

}  // namespace
}  // namespace tarsel::transport::xhttp
