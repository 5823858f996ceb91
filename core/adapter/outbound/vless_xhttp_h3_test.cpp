// The VLESS adapter over XHTTP on HTTP/3: its QUIC dial reaches our XHTTP server on a loopback
// QUIC server, and megabytes go through a VLESS stream each way byte for byte in every mode.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "support/echo_through.h"
#include "transport/vless/header.h"
#include "transport/xhttp/http3_server_for_test.h"

namespace tarsel::adapter::outbound::vless_xhttp_h3 {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
template <class T>
using Task = conn::Task<T>;

// A VLESS server in miniature: takes the request header, answers version 0 without addons,
// then echoes.
Task<void> VlessEcho(conn::ConnPtr c) {
  auto request = co_await transport::vless::ReadRequest(*c);
  if (!request) {
    ADD_FAILURE() << "vless request: " << request.error().text();
    c->Close();
    co_return;
  }
  const uint8_t response[] = {0, 0};
  if ((co_await c->Write(response)).err) co_return;
  co_await nerovik::testing::Echo(c);
}

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 7 + i / 3000);
  return s;
}

TEST(VlessXhttpHttp3, EveryModeCarriesMegabytesByteExact) {
  RegisterProxyTypes();
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work(ioc.get_executor());
  std::thread thread([&] { ioc.run(); });
  std::vector<std::unique_ptr<transport::xhttp::testing::Http3EchoServer>> servers;
  for (const std::string mode : {"stream-one", "stream-up", "packet-up"}) {
    SCOPED_TRACE(mode);
    transport::xhttp::Config config;
    config.Path = "/xh";
    config.Mode = mode;
    std::promise<uint16_t> made;
    asio::post(ioc, [&] {
      servers.push_back(std::make_unique<transport::xhttp::testing::Http3EchoServer>(
          ioc, config, [](conn::ConnPtr c) { return VlessEcho(c); }));
      made.set_value(servers.back()->Port());
    });
    const uint16_t port = made.get_future().get();
    auto entry = common::structure::FromJSON(
        R"({"name":"v","type":"vless","server":"127.0.0.1","port":)" + std::to_string(port) +
        R"(,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":true,"skip-cert-verify":true,)"
        R"("servername":"xhttp.test","network":"xhttp","alpn":["h3"],)"
        R"("xhttp-opts":{"path":"/xh","mode":")" +
        mode + R"("}})");
    ASSERT_TRUE(entry.ok());
    auto proxy = ParseProxy(*entry);
    ASSERT_TRUE(proxy.ok()) << proxy.error().text();
    const std::string data = Pattern(3 << 20);
    std::promise<std::string> done;
    asio::co_spawn(
        ioc,
        [](std::shared_ptr<constant::Proxy> proxy, const std::string& data) -> Task<std::string> {
          auto m = std::make_shared<constant::Metadata>();
          m->NetWork = constant::TCP;
          m->Host = "example.org";
          m->DstPort = 80;
          auto c = co_await proxy->DialContext(context::cancel::Context::Background(), m);
          if (!c) {
            ADD_FAILURE() << "dial: " << c.error().text();
            co_return std::string();
          }
          auto ex = co_await asio::this_coro::executor;
          asio::co_spawn(
              ex,
              [](constant::ConnPtr c, const std::string& d) -> Task<void> {
                for (size_t at = 0; at < d.size(); at += 30000) {
                  const size_t n = std::min<size_t>(30000, d.size() - at);
                  auto w = co_await c->Write({reinterpret_cast<const uint8_t*>(d.data()) + at, n});
                  if (w.err) co_return;
                }
              }(*c, data),
              asio::detached);
          std::string back;
          std::vector<uint8_t> chunk(65536);
          while (back.size() < data.size()) {
            auto r = co_await (*c)->Read(chunk);
            back.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
            if (r.err) break;
          }
          (*c)->Close();
          co_return back;
        }(*proxy, data),
        [&](std::exception_ptr e, std::string back) {
          if (e) std::rethrow_exception(e);
          done.set_value(std::move(back));
        });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string back = future.get();
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(servers.back()->Accepted(), 1);
    (void)(*proxy)->Close();
  }
  for (auto& server : servers) {
    std::promise<void> stopped;
    asio::co_spawn(
        ioc,
        [](transport::xhttp::testing::Http3EchoServer* s, std::promise<void>* p) -> Task<void> {
          co_await s->Stop();
          p->set_value();
        }(server.get(), &stopped),
        asio::detached);
    stopped.get_future().wait();
  }
  work.reset();
  ioc.stop();
  thread.join();
}

}  // namespace
}  // namespace tarsel::adapter::outbound::vless_xhttp_h3
