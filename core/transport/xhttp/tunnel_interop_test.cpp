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
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/xhttp/client.h"
#include "transport/xhttp/server.h"
#include "transport/xhttp/tunnel_for_test.h"

namespace tarsel::transport::xhttp {
namespace {
namespace asio = boost::asio;
namespace conn = common::net::conn;
using conn::Task;

using namespace testing;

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
  // One round trip of `size` bytes through a fresh server and client with `config`, in clear
  // text or over TLS.
  void RoundTrip(const Config& config, std::vector<std::string> alpn, bool tls,
                 const std::string& label, size_t size = 1 << 20) {
    if (!tls) {
      RoundTripVia(
          config, [alpn](uint16_t port) { return PlainMaker(port, alpn); }, label, size);
      return;
    }
    RoundTripVia(
        config, [alpn](uint16_t port) { return TlsMaker(port, alpn); }, label, size,
        ThrowAwayTls());
  }
  // The same through whatever `front` puts before our server's port.
  void RoundTripVia(const Config& config, std::function<TransportMaker(uint16_t)> front,
                    const std::string& label, size_t size = 1 << 20,
                    component::tls::ServerContextPtr tls = nullptr) {
    std::unique_ptr<XhttpEchoServer> server;
    std::promise<void> made;
    asio::post(ioc_, [&] {
      server = std::make_unique<XhttpEchoServer>(ioc_, config, ServerLimits{}, tls);
      made.set_value();
    });
    made.get_future().wait();
    auto client = Client::New(config, front(server->Port()), {}, false);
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

  void EveryModeAndPlacement(bool tls);

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  std::thread thread_;
  std::vector<std::unique_ptr<XhttpEchoServer>> servers_;
};

// Every mode with every placement of the session id and sequence number, and packet-up with
// every placement of its data, over HTTP/1.1 and HTTP/2.
void XhttpTunnel::EveryModeAndPlacement(bool tls) {
  struct Case {
    std::string mode, placement, seq_placement, data_placement;
  };
  std::vector<Case> cases = {{"stream-one", "", "", ""}};
  for (std::string placement : {"path", "query", "cookie", "header"}) {
    cases.push_back({"stream-up", placement, placement, ""});
    cases.push_back({"packet-up", placement, placement, ""});
  }
  // The sequence number need not travel where the session id does.
  cases.push_back({"packet-up", "cookie", "query", ""});
  cases.push_back({"packet-up", "header", "path", ""});
  for (std::string data : {"header", "cookie", "auto"})
    cases.push_back({"packet-up", "", "", data});
  for (const auto& alpn : {std::vector<std::string>{"http/1.1"}, std::vector<std::string>{}}) {
    for (const auto& c : cases) {
      Config config;
      config.Host = "xhttp.test";
      config.Path = "/xh";
      config.Mode = c.mode;
      config.SessionPlacement = c.placement;
      config.SeqPlacement = c.seq_placement;
      config.UplinkDataPlacement = c.data_placement;
      config.UplinkDataKey = c.data_placement.empty() ? "" : "x-data";
      if (c.data_placement == "header" || c.data_placement == "cookie") {
        config.ScMaxEachPostBytes = "20000";
      }
      RoundTrip(config, alpn, tls,
                std::string(tls ? "tls " : "clear ") + (alpn.empty() ? "h2 " : "h1 ") + c.mode +
                    " " + c.placement + "/" + c.seq_placement + " " + c.data_placement);
    }
  }
}

TEST_F(XhttpTunnel, EveryModeAndPlacementInClearText) {
  EveryModeAndPlacement(false);
}

TEST_F(XhttpTunnel, EveryModeAndPlacementOverTls) {
  EveryModeAndPlacement(true);
}

// With reuse settings the tunnels of a client ride one HTTP/2 connection; without them each
// tunnel dials its own.
TEST_F(XhttpTunnel, ReuseSharesConnections) {
  for (bool reuse : {true, false}) {
    Config config;
    config.Host = "xhttp.test";
    config.Mode = "stream-up";
    if (reuse) config.ReuseConfig = ReuseConfig{};
    std::unique_ptr<XhttpEchoServer> server;
    std::promise<void> made;
    asio::post(ioc_, [&] {
      server = std::make_unique<XhttpEchoServer>(ioc_, config);
      made.set_value();
    });
    made.get_future().wait();
    auto client = Client::New(config, PlainMaker(server->Port(), {}), {}, false);
    ASSERT_TRUE(client);
    for (int i = 0; i < 3; ++i) {
      std::string data = Pattern(20000);
      std::string back = Run([](std::shared_ptr<Client> cl, std::string d) -> Task<std::string> {
        auto c = co_await cl->Dial();
        if (!c) co_return std::string();
        co_return co_await EchoThrough(*c, std::move(d));
      }(*client, data));
      EXPECT_TRUE(back == data) << reuse << " " << i;
    }
    EXPECT_EQ(server->Accepted(), reuse ? 1 : 3);
    (*client)->Close();
    asio::post(ioc_, [s = server.get()] { s->Stop(); });
    servers_.push_back(std::move(server));
  }
}

// One client may keep many tunnels open at once (a browser behind the proxy easily has a
// hundred): the per-source session limit must not refuse tunnels whose download is there.
TEST_F(XhttpTunnel, ManyOpenTunnelsFromOneSource) {
  Config config;
  config.Host = "xhttp.test";
  config.Mode = "stream-up";
  std::unique_ptr<XhttpEchoServer> server;
  std::promise<void> made;
  asio::post(ioc_, [&] {
    server = std::make_unique<XhttpEchoServer>(ioc_, config);
    made.set_value();
  });
  made.get_future().wait();
  auto client = Client::New(config, PlainMaker(server->Port(), {}), {}, false);
  ASSERT_TRUE(client);
  const int echoed = Run([](std::shared_ptr<Client> cl) -> Task<int> {
    std::vector<conn::ConnPtr> open;
    for (int i = 0; i < 100; ++i) {
      auto c = co_await cl->Dial();
      if (!c) co_return i;
      open.push_back(*c);
    }
    // Every tunnel stays open until its turn comes.
    int n = 0;
    for (auto& c : open) {
      const std::string data = Pattern(1000);
      if (co_await EchoThrough(c, data) == data) ++n;
    }
    co_return n;
  }(*client));
  EXPECT_EQ(echoed, 100);
  (*client)->Close();
  asio::post(ioc_, [s = server.get()] { s->Stop(); });
  servers_.push_back(std::move(server));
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
    RoundTrip(config, {}, false, c.placement + " " + c.method, 100000);
  }
}

}  // namespace
}  // namespace tarsel::transport::xhttp

namespace tarsel::transport::xhttp {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::Shell;

class XhttpFronts : public XhttpTunnel {
 protected:
  void SetUp() override {
    XhttpTunnel::SetUp();
    Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=xhttp.test -keyout " +
        dir_.File("key.pem") + " -out " + dir_.File("cert.pem") + " 2>/dev/null");
  }
  nerovik::testing::TempDir dir_;
};

// nginx with TLS and HTTP/2 towards the client; towards our server gRPC's h2c for the stream
// modes, HTTP/1.1 unbuffered both ways for packet-up.
TEST_F(XhttpFronts, ThroughNginx) {
  if (FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
  for (std::string mode : {"stream-one", "stream-up", "packet-up"}) {
    Config config;
    config.Host = "xhttp.test";
    config.Path = "/xh";
    config.Mode = mode;
    std::unique_ptr<nerovik::testing::NginxServer> nginx;
    RoundTripVia(
        config,
        [&](uint16_t backend) {
          std::string to = "127.0.0.1:" + std::to_string(backend);
          nerovik::testing::NginxOptions options;
          options.certificate = dir_.File("cert.pem");
          options.key = dir_.File("key.pem");
          options.http2 = true;
          options.http = "client_max_body_size 0;\n";
          options.locations =
              mode == "packet-up"
                  ? "location /xh/ { proxy_pass http://" + to +
                        "; proxy_http_version 1.1; proxy_buffering off; "
                        "proxy_request_buffering off; proxy_set_header Host $host; }"
                  : "location /xh/ { grpc_pass grpc://" + to +
                        "; grpc_set_header Host $host; grpc_read_timeout 1h; grpc_send_timeout 1h; "
                        "}";
          nginx = std::make_unique<nerovik::testing::NginxServer>(options);
          EXPECT_TRUE(nginx->Ready()) << nginx->ErrorLog();
          return TlsMaker(nginx->TlsPort(), {});
        },
        "nginx " + mode);
  }
}

// nghttpx: TLS and HTTP/2 towards the client, HTTP/2 in clear text towards our server.
TEST_F(XhttpFronts, ThroughNghttpx) {
  if (FindProgram("nghttpx").empty()) GTEST_SKIP() << "nghttpx not installed";
  for (std::string mode : {"stream-one", "stream-up", "packet-up"}) {
    Config config;
    config.Host = "xhttp.test";
    config.Path = "/xh";
    config.Mode = mode;
    std::unique_ptr<nerovik::testing::PeerProcess> proxy;
    RoundTripVia(
        config,
        [&](uint16_t backend) {
          uint16_t port = nerovik::testing::FreePort();
          proxy = std::make_unique<nerovik::testing::PeerProcess>(std::vector<std::string>{
              "nghttpx", "-f127.0.0.1," + std::to_string(port),
              "-b127.0.0.1," + std::to_string(backend) + ";;proto=h2", "--single-process",
              "--no-ocsp", "--errorlog-file=" + dir_.File("nghttpx.log"),
              "--pid-file=" + dir_.File("nghttpx.pid"), "--conf=/dev/null",
              "--frontend-read-timeout=1h", "--backend-read-timeout=1h", dir_.File("key.pem"),
              dir_.File("cert.pem")});
          EXPECT_TRUE(proxy->WaitListening(port)) << Shell("cat " + dir_.File("nghttpx.log"));
          return TlsMaker(port, {});
        },
        "nghttpx " + mode);
  }
}

}  // namespace
}  // namespace tarsel::transport::xhttp
