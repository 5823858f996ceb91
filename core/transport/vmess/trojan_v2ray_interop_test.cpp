// The Trojan codec over HTTP obfuscation and over the HTTP/2 transport, served by v2ray's
// trojan inbounds with the "http" header and with h2 over TLS, towards an echo server.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "support/echo_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/socks5/addr.h"
#include "transport/trojan/header.h"
#include "transport/trojan/key.h"
#include "transport/vmess/h2_conn.h"
#include "transport/vmess/http_conn.h"
#include "transport/vmess/tls.h"

namespace tarsel::transport::vmess {
namespace {
namespace asio = boost::asio;
using common::net::conn::ConnPtr;
using common::net::conn::RunTask;
using common::net::conn::Task;

class TrojanOverV2ray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("v2ray").empty()) GTEST_SKIP() << "v2ray not installed";
    nerovik::testing::Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=h2.test -addext subjectAltName=DNS:h2.test -keyout '" +
        dir_.File("key.pem") + "' -out '" + dir_.File("cert.pem") + "' 2>&1");
    std::string inbound_tail =
        R"(,"protocol":"trojan","settings":{"clients":[{"password":"secret"}]},)";
    std::string config =
        R"({"log":{"loglevel":"warning"},"inbounds":[)"
        R"({"listen":"127.0.0.1","port":)" +
        std::to_string(http_port_) + inbound_tail +
        R"("streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http",)"
        R"("request":{"path":["/obfs"]},"response":{"status":"404","reason":"Not Found"}}}}},)"
        R"({"listen":"127.0.0.1","port":)" +
        std::to_string(h2_port_) + inbound_tail +
        R"("streamSettings":{"network":"h2","security":"tls","httpSettings":{"host":["h2.test"],)"
        R"("path":"/tunnel"},"tlsSettings":{"alpn":["h2"],"certificates":[{"certificateFile":")" +
        dir_.File("cert.pem") + R"(","keyFile":")" + dir_.File("key.pem") +
        R"("}]}}}],)"
        R"("outbounds":[{"protocol":"freedom"}]})";
    v2ray_ = nerovik::testing::PeerProcess({"v2ray", "-config", dir_.Write("config.json", config)},
                                           {.log_file = dir_.File("v2ray.log"), .env = {}});
    ASSERT_TRUE(v2ray_.WaitListening(http_port_)) << dir_.Read("v2ray.log");
    ASSERT_TRUE(v2ray_.WaitListening(h2_port_)) << dir_.Read("v2ray.log");
  }

  // Sends the Trojan request for the echo server and a payload, and reads the echo.
  Task<std::string> EchoOver(ConnPtr conn) {
    auto addr = socks5::ParseAddr("127.0.0.1:" + std::to_string(echo_.Port()));
    std::string key = trojan::Key("secret");
    std::vector<uint8_t> message = trojan::EncodeHeader(key, trojan::kCommandTCP, addr->view());
    const std::string payload = "through v2ray and back";
    message.insert(message.end(), payload.begin(), payload.end());
    auto w = co_await conn->Write(message);
    if (w.err) co_return "write: " + w.err.text();
    std::string back;
    std::vector<uint8_t> chunk(256);
    while (back.size() < payload.size()) {
      auto r = co_await conn->Read(chunk);
      back.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
      if (r.err) co_return back + " read: " + r.err.text();
    }
    conn->Close();
    co_return back;
  }

  nerovik::testing::TempDir dir_;
  nerovik::testing::EchoServer echo_;
  uint16_t http_port_ = nerovik::testing::FreePort();
  uint16_t h2_port_ = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess v2ray_;
};

TEST_F(TrojanOverV2ray, OverHttpObfuscation) {
  asio::io_context ioc;
  auto got = RunTask(ioc, [&]() -> Task<std::string> {
    auto tcp = co_await common::net::conn::DialTcp({asio::ip::address_v4::loopback(), http_port_});
    if (!tcp.ok()) co_return tcp.error().text();
    HTTPConfig config;
    config.Host = "www.example.com";
    config.Path = {"/obfs"};
    config.Headers["connection"] = {"keep-alive"};
    co_return co_await EchoOver(StreamHTTPConn(*tcp, config));
  }());
  EXPECT_EQ(got, "through v2ray and back") << dir_.Read("v2ray.log");
}

TEST_F(TrojanOverV2ray, OverHttp2WithTls) {
  asio::io_context ioc;
  auto got = RunTask(ioc, [&]() -> Task<std::string> {
    auto tcp = co_await common::net::conn::DialTcp({asio::ip::address_v4::loopback(), h2_port_});
    if (!tcp.ok()) co_return tcp.error().text();
    TLSConfig tls;
    tls.Host = "h2.test";
    tls.SkipCertVerify = true;
    tls.NextProtos = std::vector<std::string>{"h2"};
    auto secured = co_await StreamTLSConn(nullptr, *tcp, tls);
    if (!secured.ok()) co_return "tls: " + secured.error().text();
    H2Config config;
    config.Hosts.push_back("h2.test");
    config.Path = "/tunnel";
    auto h2 = co_await StreamH2Conn(nullptr, *secured, config);
    if (!h2.ok()) co_return h2.error().text();
    co_return co_await EchoOver(*h2);
  }());
  EXPECT_EQ(got, "through v2ray and back") << dir_.Read("v2ray.log");
}

}  // namespace
}  // namespace tarsel::transport::vmess
