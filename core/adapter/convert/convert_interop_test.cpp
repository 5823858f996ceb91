// A subscription of share links, served by nginx as one Base64 text, becomes proxies that carry
// a file from nginx through real servers: ss-server (plain and all-Base64 links), microsocks
// (user information in Base64), tinyproxy (http) and tinyproxy behind stunnel4 (https, whose
// certificate is checked: refused until the test pins it); and the links most subscriptions carry
// (vmess, vless, trojan) through v2ray's inbounds.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <random>

#include "adapter/convert/converter.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "context/cancel/context.h"
#include "support/fetch_through_proxy.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::adapter::convert {
namespace {
using nerovik::testing::FetchThrough;

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace nt = nerovik::testing;
using common::structure::Value;

constexpr size_t kFileSize = 200 * 1024;

// GET `path` from nginx directly, the way a subscription is fetched; returns the body.
std::string HttpGet(uint16_t port, const std::string& path) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string response;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(response), ec);
  const size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? "" : response.substr(body + 4);
}

// A self-signed certificate (srv.crt, srv.key); returns its SHA-256 fingerprint.
std::string MakeCertificate(const nt::TempDir& dir) {
  const std::string d = dir.Path();
  nt::Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
            "/srv.key -out " + d + "/srv.crt -subj /CN=proxy.test -days 2 2>/dev/null");
  std::string fingerprint =
      nt::Shell("openssl x509 -noout -fingerprint -sha256 -in " + d + "/srv.crt");
  if (fingerprint.find('=') == std::string::npos) return "";
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  fingerprint.erase(fingerprint.find_last_not_of("\r\n") + 1);
  return fingerprint;
}

TEST(ShareLinkSubscription, ConvertedProxiesCarryBytesThroughRealServers) {
  for (const char* program : {"ss-server", "microsocks", "tinyproxy", "stunnel4", "nginx"}) {
    if (nt::FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
  }
  nt::TempDir dir("nv-convert");
  std::mt19937 rng(11);
  std::string file(kFileSize, '\0');
  for (char& b : file)
    b = static_cast<char>(rng());
  dir.Write("file", file);

  const uint16_t ss_port = nt::FreePort();
  nt::PeerProcess ss({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss_port), "-k",
                      "sub-secret", "-m", "chacha20-ietf-poly1305"},
                     {.log_file = dir.File("ss.log"), .env = {}});
  const uint16_t socks_port = nt::FreePort();
  nt::PeerProcess socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port), "-u",
                         "sockuser", "-P", "sock:pass"});
  const uint16_t http_port = nt::FreePort();
  nt::PeerProcess tinyproxy(
      {"tinyproxy", "-d", "-c",
       dir.Write("tinyproxy.conf", "Port " + std::to_string(http_port) +
                                       "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                       "BasicAuth alice wonderland\nUser nobody\nGroup nogroup\n")},
      {.log_file = dir.File("tinyproxy.log"), .env = {}});
  const std::string fingerprint = MakeCertificate(dir);
  ASSERT_FALSE(fingerprint.empty());
  const uint16_t tls_port = nt::FreePort();
  nt::PeerProcess stunnel(
      {"stunnel4", dir.Write("stunnel.conf",
                             "foreground = yes\npid =\n[proxy]\naccept = "
                             "127.0.0.1:" +
                                 std::to_string(tls_port) + "\nconnect = 127.0.0.1:" +
                                 std::to_string(http_port) + "\ncert = " + dir.File("srv.crt") +
                                 "\nkey = " + dir.File("srv.key") + "\n")},
      {.log_file = dir.File("stunnel.log"), .env = {}});
  for (auto [peer, port] : {std::pair{&ss, ss_port}, std::pair{&socks, socks_port},
                            std::pair{&tinyproxy, http_port}, std::pair{&stunnel, tls_port}}) {
    ASSERT_TRUE(peer->WaitListening(port)) << port;
  }

  const std::string ss_body = common::convert::EncodeBase64(
      common::convert::kRawStdEncoding,
      "chacha20-ietf-poly1305:sub-secret@127.0.0.1:" + std::to_string(ss_port));
  const std::string ss_user = common::convert::EncodeBase64(common::convert::kRawURLEncoding,
                                                            "chacha20-ietf-poly1305:sub-secret");
  const std::string links =
      "ss://chacha20-ietf-poly1305:sub-secret@127.0.0.1:" + std::to_string(ss_port) +
      "#ss plain\n"
      "ss://" +
      ss_body +
      "#ss all-Base64\n"
      "ss://" +
      ss_user + "@127.0.0.1:" + std::to_string(ss_port) +
      "/?plugin=#ss SIP002\n"
      "socks://" +
      common::convert::EncodeBase64(common::convert::kStdEncoding, "sockuser:sock:pass") +
      "@127.0.0.1:" + std::to_string(socks_port) +
      "#socks\n"
      "http://alice:wonderland@127.0.0.1:" +
      std::to_string(http_port) +
      "#http\n"
      "https://alice:wonderland@127.0.0.1:" +
      std::to_string(tls_port) + "#https\n";
  dir.Write("sub", common::convert::EncodeBase64(common::convert::kStdEncoding, links));
  nt::NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  Result<std::vector<Value>> entries = ConvertsV2Ray(HttpGet(nginx.Port(), "/sub"));
  ASSERT_TRUE(entries.ok()) << entries.error().text();
  ASSERT_EQ(entries->size(), 6u);

  adapter::outbound::RegisterProxyTypes();
  asio::io_context ioc;
  for (const Value& entry : *entries) {
    const std::string name = entry.Find("name")->AsString();
    Result<std::shared_ptr<adapter::Proxy>> proxy = adapter::ParseProxy(entry);
    ASSERT_TRUE(proxy.ok()) << name << ": " << proxy.error().text();
    const std::string got = conn::RunTask(ioc, FetchThrough(*proxy, nginx.Port()));
    if (name == "https") {
      // The link's certificate is self-made: checked and refused.
      EXPECT_TRUE(
          got.starts_with("error: 127.0.0.1:" + std::to_string(tls_port) + " connect error: tls: "))
          << got;
      // Pinned, as an override would, the same entry carries the file.
      Value pinned = entry;
      pinned.Set("fingerprint", Value::String(fingerprint));
      proxy = adapter::ParseProxy(pinned);
      ASSERT_TRUE(proxy.ok()) << proxy.error().text();
      EXPECT_TRUE(conn::RunTask(ioc, FetchThrough(*proxy, nginx.Port())) == file) << name;
    } else {
      EXPECT_EQ(got.size(), file.size()) << name << ": " << got.substr(0, 200);
      EXPECT_TRUE(got == file) << name << ": bytes differ";
    }
  }
}

// The links most subscriptions carry: vmess (Base64 JSON) and vless over WebSocket, trojan over
// TLS whose link allows the self-made certificate, each into v2ray's inbound of that protocol.
TEST(ShareLinkSubscription, VmessVlessAndTrojanLinksCarryBytesThroughV2ray) {
  for (const char* program : {"v2ray", "nginx"}) {
    if (nt::FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
  }
  nt::TempDir dir("nv-convert-v2ray");
  std::mt19937 rng(12);
  std::string file(kFileSize, '\0');
  for (char& b : file)
    b = static_cast<char>(rng());
  dir.Write("file", file);
  ASSERT_FALSE(MakeCertificate(dir).empty());

  const std::string uuid = "5f0e3a52-3c2a-4f0b-9a55-2a7c3d1f6e10";
  const uint16_t vmess_port = nt::FreePort();
  const uint16_t vless_port = nt::FreePort();
  const uint16_t trojan_port = nt::FreePort();
  const std::string ws = R"("streamSettings":{"network":"ws","wsSettings":{"path":")";
  const std::string config =
      R"({"log":{"loglevel":"warning"},"inbounds":[)"
      R"({"listen":"127.0.0.1","port":)" +
      std::to_string(vmess_port) + R"(,"protocol":"vmess","settings":{"clients":[{"id":")" + uuid +
      R"(","alterId":0}]},)" + ws +
      R"(/vm"}}},)"
      R"({"listen":"127.0.0.1","port":)" +
      std::to_string(vless_port) + R"(,"protocol":"vless","settings":{"clients":[{"id":")" + uuid +
      R"("}],"decryption":"none"},)" + ws +
      R"(/vl"}}},)"
      R"({"listen":"127.0.0.1","port":)" +
      std::to_string(trojan_port) +
      R"(,"protocol":"trojan","settings":{"clients":[{"password":"tj-secret"}]},)"
      R"("streamSettings":{"security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
      dir.File("srv.crt") + R"(","keyFile":")" + dir.File("srv.key") +
      R"("}]}}}],"outbounds":[{"protocol":"freedom"}]})";
  nt::PeerProcess v2ray({"v2ray", "-config", dir.Write("v2ray.json", config)},
                        {.log_file = dir.File("v2ray.log"), .env = {}});
  for (uint16_t port : {vmess_port, vless_port, trojan_port}) {
    ASSERT_TRUE(v2ray.WaitListening(port)) << port;
  }

  const std::string vmess_json = R"({"v":"2","ps":"vmess ws","add":"127.0.0.1","port":")" +
                                 std::to_string(vmess_port) + R"(","id":")" + uuid +
                                 R"(","aid":"0","scy":"auto","net":"ws","type":"none",)"
                                 R"("host":"","path":"/vm","tls":""})";
  const std::string links =
      "vmess://" + common::convert::EncodeBase64(common::convert::kStdEncoding, vmess_json) + "\n" +
      "vless://" + uuid + "@127.0.0.1:" + std::to_string(vless_port) +
      "?encryption=none&security=none&type=ws&path=%2Fvl#vless ws\n"
      "trojan://tj-secret@127.0.0.1:" +
      std::to_string(trojan_port) + "?sni=proxy.test&allowInsecure=1#trojan tls\n";
  dir.Write("sub", common::convert::EncodeBase64(common::convert::kStdEncoding, links));
  nt::NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  Result<std::vector<Value>> entries = ConvertsV2Ray(HttpGet(nginx.Port(), "/sub"));
  ASSERT_TRUE(entries.ok()) << entries.error().text();
  ASSERT_EQ(entries->size(), 3u);
  adapter::outbound::RegisterProxyTypes();
  asio::io_context ioc;
  for (const Value& entry : *entries) {
    const std::string name = entry.Find("name")->AsString();
    Result<std::shared_ptr<adapter::Proxy>> proxy = adapter::ParseProxy(entry);
    ASSERT_TRUE(proxy.ok()) << name << ": " << proxy.error().text();
    const std::string got = conn::RunTask(ioc, FetchThrough(*proxy, nginx.Port()));
    EXPECT_EQ(got.size(), file.size()) << name << ": " << got.substr(0, 200);
    EXPECT_TRUE(got == file) << name << ": bytes differ";
  }
}

}  // namespace
}  // namespace tarsel::adapter::convert
