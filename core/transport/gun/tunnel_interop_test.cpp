// The tunnel against python3-grpcio's echo, through nginx's grpc_pass to our server half, and
// the pool limits as our server half counts them.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/tls_config.h"
#include "component/httpserver/server.h"
#include "component/tls/client.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/gun/client.h"
#include "transport/gun/server.h"

namespace tarsel::transport::gun {
namespace {
namespace asio = boost::asio;
using common::net::conn::kEOF;
using common::net::conn::Task;
using nerovik::testing::FindProgram;

constexpr const char* kGrpcEcho = R"(
import sys
from concurrent import futures
import grpc

def tun(requests, context):
    for message in requests:
        yield message

handler = grpc.method_handlers_generic_handler(
    "GunService", {"Tun": grpc.stream_stream_rpc_method_handler(tun)})
server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
server.add_generic_rpc_handlers((handler,))
server.add_insecure_port("127.0.0.1:" + sys.argv[1])
server.start()
server.wait_for_termination()
)";

Task<Result<common::net::conn::ConnPtr>> DialTcp(uint16_t port) {
  auto conn = co_await common::net::conn::DialTcp({asio::ip::address_v4::loopback(), port});
  if (!conn.ok()) co_return conn.error();
  co_return common::net::conn::ConnPtr(*conn);
}

DialFunc PlainDial(uint16_t port) {
  return [port]() -> Task<Result<DialedConn>> {
    auto conn = co_await DialTcp(port);
    if (!conn.ok()) co_return conn.error();
    co_return DialedConn{*conn, "", false};
  };
}

// The server half echoing every tunnel, counting the connections its tunnels came on.
class EchoServer {
 public:
  explicit EchoServer(asio::io_context& ioc) : acceptor_(ioc) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    options_.settings = {};
    handler_ = NewServerHandler("GunService", [this](std::shared_ptr<Conn> c) { return Echo(c); });
    asio::co_spawn(ioc, Accept(), asio::detached);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  void Stop() { acceptor_.close(); }
  size_t Connections() {
    std::lock_guard lock(mutex_);
    return remotes_.size();
  }
  int Open() const { return open_.load(); }

 private:
  Task<void> Echo(std::shared_ptr<Conn> conn) {
    {
      std::lock_guard lock(mutex_);
      remotes_.insert(conn->RemoteAddr().String());
    }
    ++open_;
    std::vector<uint8_t> chunk(32768);
    for (;;) {
      auto r = co_await conn->Read(chunk);
      if (r.n > 0) {
        auto w = co_await conn->Write({chunk.data(), r.n});
        if (w.err) break;
      }
      if (r.err) break;
    }
    --open_;
  }
  Task<void> Serve(common::net::conn::ConnPtr conn) {
    co_await component::httpserver::ServeConn(conn, handler_, options_);
  }
  Task<void> Accept() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(accepted)) co_return;
      auto conn = std::make_shared<common::net::conn::TcpConn>(std::move(std::get<1>(accepted)));
      asio::co_spawn(acceptor_.get_executor(), Serve(conn), asio::detached);
    }
  }

  asio::ip::tcp::acceptor acceptor_;
  component::httpserver::ServerOptions options_;
  component::http2::Handler handler_;
  std::mutex mutex_;
  std::set<std::string> remotes_;
  std::atomic<int> open_{0};
};

class GunInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    asio::post(ioc_, [this] { echo_.Stop(); });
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

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  EchoServer echo_{ioc_};
  std::thread thread_;
};

// Writes `data` in pieces while reading the echo; gives what came back.
Task<std::string> EchoThrough(std::shared_ptr<Conn> conn, std::string data) {
  auto ex = co_await asio::this_coro::executor;
  std::string back;
  bool writer_done = false;
  asio::co_spawn(
      ex,
      [](std::shared_ptr<Conn> c, const std::string* d, bool* done) -> Task<void> {
        for (size_t at = 0; at < d->size(); at += 20000) {
          size_t n = std::min<size_t>(20000, d->size() - at);
          auto w = co_await c->Write({reinterpret_cast<const uint8_t*>(d->data()) + at, n});
          EXPECT_FALSE(w.err) << w.err.text();
          EXPECT_EQ(w.n, n);
        }
        *done = true;
      }(conn, &data, &writer_done),
      asio::detached);
  std::vector<uint8_t> chunk(65536);
  while (back.size() < data.size()) {
    auto r = co_await conn->Read(chunk);
    back.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
    if (r.err) {
      ADD_FAILURE() << r.err.text();
      break;
    }
  }
  conn->Close();
  co_return back;
}

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 13 + i / 1000);
  return s;
}

TEST_F(GunInterop, EchoThroughGrpcio) {
  // Debian's interpreter, where python3-grpcio is installed (another python3 may come first
  // in PATH).
  const std::string python = "/usr/bin/python3";
  if (nerovik::testing::Shell(python + " -c 'import grpc' 2>&1").find("Error") != std::string::npos)
    GTEST_SKIP() << "python3-grpcio not installed";
  nerovik::testing::TempDir dir;
  uint16_t port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess grpc(
      {python, dir.Write("echo.py", kGrpcEcho), std::to_string(port)});
  ASSERT_TRUE(grpc.WaitListening(port));
  auto transport = std::make_shared<Transport>(PlainDial(port), Config{"", "", "127.0.0.1", 0});
  std::string data = Pattern(1 << 20);
  auto conn = transport->Dial(ioc_.get_executor());
  std::string back = Run(EchoThrough(conn, data));
  EXPECT_TRUE(back == data) << back.size();
  // The connection hook told the tunnel which HTTP/2 connection carries it.
  EXPECT_EQ(conn->RemoteAddr().Port(), port);
  EXPECT_TRUE(conn->LocalAddr().IsIP());
  transport->Close();
}

TEST_F(GunInterop, ThroughNginxGrpcPassToOurServerHalf) {
  if (FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
  uint16_t front = nerovik::testing::FreePort();
  nerovik::testing::NginxOptions options;
  options.http = "server {\n listen 127.0.0.1:" + std::to_string(front) +
                 " http2;\n client_max_body_size 0;\n location / { grpc_pass grpc://127.0.0.1:" +
                 std::to_string(echo_.Port()) + "; }\n}\n";
  nerovik::testing::NginxServer nginx(options);
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(front)) << nginx.ErrorLog();
  auto transport = std::make_shared<Transport>(PlainDial(front), Config{"", "", "127.0.0.1", 0});
  std::string data = Pattern(1 << 20);
  std::string back = Run(EchoThrough(transport->Dial(ioc_.get_executor()), data));
  EXPECT_TRUE(back == data) << back.size() << "\n" << nginx.ErrorLog();
  transport->Close();
}

// Opens n tunnels of `client` and sends a byte on each, so that each stands on its connection.
Task<std::vector<std::shared_ptr<Conn>>> OpenTunnels(Client* client, int n) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::shared_ptr<Conn>> conns;
  for (int i = 0; i < n; ++i) {
    conns.push_back(client->Dial(ex));
    auto w = co_await conns.back()->Write(common::net::conn::Bytes("x"));
    EXPECT_FALSE(w.err);
    uint8_t b = 0;
    auto r = co_await conns.back()->Read({&b, 1});
    EXPECT_EQ(r.n, 1u);
  }
  co_return conns;
}

TEST_F(GunInterop, PoolLimitsAsTheServerCountsThem) {
  struct Case {
    int max_connections, min_streams, max_streams, tunnels;
    size_t connections;
  };
  const Case cases[] = {
      {0, 0, 0, 3, 1},  // all limits 0: one shared transport
      {2, 0, 0, 3, 2},  // the second tunnel gets a second transport, the third shares
      {0, 0, 3, 7, 3},  // a new transport whenever the least loaded carries 3
  };
  for (const auto& c : cases) {
    EchoServer server(ioc_);
    uint16_t port = server.Port();
    Client client(
        [port] {
          return std::make_shared<Transport>(PlainDial(port), Config{"", "", "x", 0});
        },
        c.max_connections, c.min_streams, c.max_streams);
    auto conns = Run(OpenTunnels(&client, c.tunnels));
    EXPECT_EQ(server.Connections(), c.connections)
        << c.max_connections << "/" << c.min_streams << "/" << c.max_streams;
    EXPECT_EQ(server.Open(), c.tunnels);
    size_t counted = 0;
    for (const auto& t : client.Transports())
      counted += static_cast<size_t>(t->Count());
    EXPECT_EQ(counted, static_cast<size_t>(c.tunnels));
    asio::post(ioc_, [&conns] {
      for (auto& conn : conns)
        conn->Close();
    });
    client.Close();
    asio::post(ioc_, [&server] { server.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace
}  // namespace tarsel::transport::gun

namespace tarsel::transport::gun {
namespace {

Task<std::string> FirstReadError(std::shared_ptr<Conn> conn) {
  auto w = co_await conn->Write(common::net::conn::Bytes("x"));
  uint8_t b[8];
  auto r = co_await conn->Read(b);
  conn->Close();
  co_return (w.err ? "write: " + w.err.text() + "; " : std::string()) + "read: " + r.err.text();
}

// An answer that is not a gRPC call is not read as messages: our server's 404 for another
// service path, and a web page that nginx answers with 200, as a CDN's error page comes.
TEST_F(GunInterop, AnswerThatIsNotAGrpcCallFailsTheFirstRead) {
  if (FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
  const uint16_t page = nerovik::testing::FreePort();
  nerovik::testing::NginxOptions options;
  options.http = "server {\n listen 127.0.0.1:" + std::to_string(page) +
                 " http2;\n location / { default_type text/html; return 200 '<html>'; }\n}\n";
  nerovik::testing::NginxServer nginx(options);
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(page)) << nginx.ErrorLog();
  struct Case {
    uint16_t port;
    std::string want;
  };
  const Case cases[] = {
      {echo_.Port(), "read: grpc: unexpected response status 404"},
      {page, "read: grpc: unexpected content type \"text/html\""},
  };
  for (const Case& c : cases) {
    Config config{"Other", "", "127.0.0.1", 0};
    auto transport = std::make_shared<Transport>(PlainDial(c.port), config);
    std::string got = Run(FirstReadError(transport->Dial(ioc_.get_executor())));
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
    transport->Close();
  }
}

}  // namespace
}  // namespace tarsel::transport::gun

namespace tarsel::transport::gun {
namespace {

// TCP, then our TLS client offering h2 and http/1.1, reporting what ALPN chose.
DialFunc TlsDial(uint16_t port) {
  return [port]() -> Task<Result<DialedConn>> {
    auto conn = co_await DialTcp(port);
    if (!conn.ok()) co_return conn.error();
    auto base = std::make_shared<component::ca::TLSConfig>();
    base->ServerName = "localhost";
    base->InsecureSkipVerify = true;
    base->NextProtos = {"h2", "http/1.1"};
    component::ca::Option option;
    option.TLSConfig = base;
    auto config = component::ca::GetTLSConfig(option);
    if (!config.ok()) co_return config.error();
    auto tls = component::tls::Client(*conn, *config);
    if (!tls.ok()) co_return tls.error();
    if (Error err = co_await (*tls)->HandshakeContext(nullptr)) co_return err;
    co_return DialedConn{*tls, (*tls)->NegotiatedProtocol(), true};
  };
}

TEST_F(GunInterop, TlsServerThatChoosesHttp11FailsTheFirstRead) {
  if (FindProgram("openssl").empty()) GTEST_SKIP() << "openssl not installed";
  nerovik::testing::TempDir dir;
  nerovik::testing::Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=localhost -keyout '" +
      dir.File("key.pem") + "' -out '" + dir.File("cert.pem") + "' 2>&1");
  uint16_t port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess server(
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
       dir.File("cert.pem"), "-key", dir.File("key.pem"), "-alpn", "http/1.1", "-quiet"},
      {.log_file = "/dev/null", .env = {}});
  ASSERT_TRUE(server.WaitListening(port));
  auto transport = std::make_shared<Transport>(TlsDial(port), Config{"", "", "localhost", 0});
  std::string got = Run(FirstReadError(transport->Dial(ioc_.get_executor())));
  EXPECT_NE(got.find("read: http2: unexpected ALPN protocol http/1.1, want h2"), std::string::npos)
      << got;
  transport->Close();
}

}  // namespace
}  // namespace tarsel::transport::gun

namespace tarsel::transport::gun {
namespace {

// A passed deadline fails reads and writes with a time-out but keeps the call: once cleared,
// the echo of what was written before comes back whole.
Task<std::string> ReadAfterPastDeadline(std::shared_ptr<Conn> conn) {
  auto w = co_await conn->Write(common::net::conn::Bytes("x"));
  EXPECT_FALSE(w.err);
  conn->SetDeadline(common::net::conn::Clock::now() - std::chrono::seconds(1));
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
  co_await t.async_wait(asio::use_awaitable);
  uint8_t b[8];
  auto r = co_await conn->Read(b);
  auto w2 = co_await conn->Write(common::net::conn::Bytes("y"));
  conn->SetDeadline(common::net::conn::kNoDeadline);
  auto echoed = co_await conn->Read(b);
  co_return r.err.text() + " / " + w2.err.text() + " " + std::to_string(w2.n) + " / " +
      std::string(reinterpret_cast<const char*>(b), echoed.n) + echoed.err.text();
}

Task<void> ReadInto(std::shared_ptr<Conn> conn, std::span<uint8_t> buf,
                    common::net::conn::IoResult* out, bool* done) {
  *out = co_await conn->Read(buf);
  *done = true;
}

// The tunnel's first-bytes wait: a read waiting under a deadline is woken by "deadline now" with
// a time-out, the deadline is cleared, and the call carries on.
Task<std::string> DeadlineNowWakesAWaitingRead(std::shared_ptr<Conn> conn) {
  auto ex = co_await asio::this_coro::executor;
  uint8_t first[8];
  common::net::conn::IoResult woken;
  bool done = false;
  conn->SetReadDeadline(common::net::conn::Clock::now() + std::chrono::seconds(5));
  asio::co_spawn(ex, ReadInto(conn, first, &woken, &done), asio::detached);
  asio::steady_timer t(ex, std::chrono::milliseconds(50));
  co_await t.async_wait(asio::use_awaitable);
  conn->SetReadDeadline(common::net::conn::Clock::now());
  for (int i = 0; i < 100 && !done; ++i) {
    t.expires_after(std::chrono::milliseconds(10));
    co_await t.async_wait(asio::use_awaitable);
  }
  conn->SetReadDeadline(common::net::conn::kNoDeadline);
  auto w = co_await conn->Write(common::net::conn::Bytes("z"));
  uint8_t next[8];
  auto r = co_await conn->Read(next);
  co_return (done ? woken.err.text() : std::string("still waiting")) + " / " + w.err.text() +
      std::string(reinterpret_cast<const char*>(next), r.n) + r.err.text();
}

TEST_F(GunInterop, PastDeadlineTimesOutUntilMoved) {
  Config config;
  config.Host = "tunnel.test";
  auto transport = std::make_shared<Transport>(PlainDial(echo_.Port()), config);
  const std::string timeout = common::net::conn::kTimeout.text();
  EXPECT_EQ(Run(ReadAfterPastDeadline(transport->Dial(ioc_.get_executor()))),
            timeout + " / " + timeout + " 0 / x");
  EXPECT_EQ(Run(DeadlineNowWakesAWaitingRead(transport->Dial(ioc_.get_executor()))),
            timeout + " / z");
  transport->Close();
}

// Sends one request to the tunnel's server half and gives the answer's status.
Task<int> StatusOf(uint16_t port, std::string method, std::string path, std::string type) {
  auto tcp = co_await DialTcp(port);
  auto session = component::http2::Session::Client(*tcp);
  component::http2::ClientRequest request;
  request.method = method;
  request.path = path;
  request.authority = "x";
  request.fields = {{"content-type", type}};
  auto stream = co_await (*session)->Open(request);
  auto head = co_await (*stream)->Response();
  (*session)->Close();
  co_return head.ok() ? head->status : -1;
}

TEST_F(GunInterop, OtherRequestsGo404WithoutAFallback) {
  struct Case {
    std::string method, path, type;
    int status;
  };
  const Case cases[] = {
      {"POST", "/GunService/Tun", "application/grpc+proto", 200},
      {"GET", "/GunService/Tun", "application/grpc", 404},
      {"POST", "/other", "application/grpc", 404},
      {"POST", "/GunService/Tun", "text/plain", 404},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Run(StatusOf(echo_.Port(), c.method, c.path, c.type)), c.status)
        << c.method << " " << c.path << " " << c.type;
}

}  // namespace
}  // namespace tarsel::transport::gun
