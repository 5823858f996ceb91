// Tunnels of our client through our server over HTTP/3: each mode carries megabytes each way
// byte for byte, and a tunnel's requests share one QUIC connection.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "transport/xhttp/http3_server_for_test.h"
#include "transport/xhttp/http3_transport.h"
#include "transport/xhttp/tunnel_for_test.h"

namespace tarsel::transport::xhttp {
namespace {

using namespace testing;

class XhttpOverHttp3 : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    for (auto& server : servers_) {
      std::promise<void> stopped;
      asio::co_spawn(
          ioc_,
          [](Http3EchoServer* s, std::promise<void>* done) -> Task<void> {
            co_await s->Stop();
            done->set_value();
          }(server.get(), &stopped),
          asio::detached);
      stopped.get_future().wait();
    }
    work_.reset();
    ioc_.stop();
    thread_.join();
  }
  Http3EchoServer& NewServer(const Config& config) {
    std::promise<void> made;
    asio::post(ioc_, [&] {
      servers_.push_back(std::make_unique<Http3EchoServer>(ioc_, config));
      made.set_value();
    });
    made.get_future().wait();
    return *servers_.back();
  }
  // Echoes `size` bytes through one tunnel of `client`; gives what came back.
  std::string RoundTrip(std::shared_ptr<Client> client, const std::string& data) {
    std::promise<std::string> done;
    auto future = done.get_future();
    asio::co_spawn(
        ioc_,
        [](std::shared_ptr<Client> cl, std::string d) -> Task<std::string> {
          auto c = co_await cl->Dial();
          if (!c) {
            ADD_FAILURE() << "dial: " << c.error().text();
            co_return std::string();
          }
          co_return co_await EchoThrough(*c, std::move(d));
        }(client, data),
        [&](std::exception_ptr e, std::string back) {
          if (e) std::rethrow_exception(e);
          done.set_value(std::move(back));
        });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  std::thread thread_;
  std::vector<std::unique_ptr<Http3EchoServer>> servers_;
};

TEST_F(XhttpOverHttp3, EveryModeCarriesMegabytesByteExact) {
  for (const std::string mode : {"stream-one", "stream-up", "packet-up"}) {
    SCOPED_TRACE(mode);
    Config config;
    config.Host = "xhttp.test";
    config.Path = "/xh";
    config.Mode = mode;
    Http3EchoServer& server = NewServer(config);
    auto client = Client::New(config, Http3Maker(server.Port()), {}, false);
    ASSERT_TRUE(client) << client.error().text();
    const std::string data = Pattern(4 << 20);
    const std::string back = RoundTrip(*client, data);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    // The download and every upload request of the tunnel rode on one QUIC connection.
    EXPECT_EQ(server.Accepted(), 1);
    (*client)->Close();
  }
}

// With reuse settings, tunnels one after another share the connection of the first.
TEST_F(XhttpOverHttp3, ReusedTransportCarriesTunnelsOnOneConnection) {
  Config config;
  config.Host = "xhttp.test";
  config.Path = "/xh";
  config.Mode = "stream-up";
  config.ReuseConfig = ReuseConfig{};
  Http3EchoServer& server = NewServer(config);
  auto client = Client::New(config, Http3Maker(server.Port()), {}, false);
  ASSERT_TRUE(client) << client.error().text();
  for (int i = 0; i < 3; ++i) {
    const std::string data = Pattern(300000 + i);
    EXPECT_TRUE(RoundTrip(*client, data) == data) << i;
  }
  EXPECT_EQ(server.Accepted(), 1);
  (*client)->Close();
}

TEST(XhttpHttp3Settings, QuicConfigFollowsTheKeepAliveSpan) {
  struct Case {
    int secs;
    std::chrono::seconds keep_alive;
  };
  for (const Case& c : {Case{0, std::chrono::seconds(10)}, Case{25, std::chrono::seconds(25)},
                        Case{-1, std::chrono::seconds(0)}}) {
    const quic::ConnectionConfig config = Http3QuicConfig(c.secs);
    EXPECT_EQ(config.keep_alive, c.keep_alive) << c.secs;
    EXPECT_EQ(config.idle_timeout, std::chrono::seconds(300));
    EXPECT_EQ(config.max_streams_bidi, 0u);
  }
}

}  // namespace
}  // namespace tarsel::transport::xhttp
