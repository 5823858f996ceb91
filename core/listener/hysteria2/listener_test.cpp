// The Hysteria2 listener's construction checks, its sockets (closed again when construction
// fails), and which files the "file" masquerade may serve.
#include "listener/hysteria2/listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "constant/path.h"
#include "listener/hysteria2/masquerade.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "transport/quic/http3/session.h"
#include "transport/quic/quic_conn.h"

namespace tarsel::listener::hysteria2 {
namespace {

using nerovik::testing::TempDir;
namespace nc = common::net::conn;

TEST(Hysteria2Masquerade, ServesOnlyRegularFilesBeneathTheRoot) {
  TempDir dir{"hy2-masq"};
  const std::string root = dir.Path() + "/site";
  std::filesystem::create_directories(root + "/sub");
  dir.Write("site/index.html", "home");
  dir.Write("site/sub/page.txt", "page");
  dir.Write("secret.txt", "secret");
  ASSERT_EQ(symlink((dir.Path() + "/secret.txt").c_str(), (root + "/leak.txt").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path().c_str(), (root + "/up").c_str()), 0);
  ASSERT_EQ(symlink((root + "/sub/page.txt").c_str(), (root + "/alias.txt").c_str()), 0);

  struct Case {
    const char* path;
    const char* want;  // file beneath the root, or "" for none
  };
  for (const Case& c : std::vector<Case>{
           {"/", "/index.html"},
           {"/sub/page.txt?x=1", "/sub/page.txt"},
           {"/alias.txt", "/sub/page.txt"},  // a link that stays inside
           {"/../secret.txt", ""},
           {"/sub/../../secret.txt", ""},
           {"/sub/..", ""},
           {"/leak.txt", ""},  // a link out of the root
           {"/up/secret.txt", ""},
           {"/missing.txt", ""},
           {"/sub", ""},  // a directory without index.html
       }) {
    auto got = MasqueradeFilePath(root, c.path);
    if (*c.want == '\0') {
      EXPECT_FALSE(got) << c.path << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, std::filesystem::canonical(root).string() + c.want) << c.path;
    }
  }
}

TEST(Hysteria2Listener, ConstructionChecks) {
  TempDir home{"hy2-home"};
  constant::SetHomeDir(home.Path());
  struct Case {
    const char* name;
    std::function<void(Hysteria2Server&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"gecko without password", [](auto& c) { c.Obfs = "gecko"; }, "missing obfs password"},
      {"unknown without password", [](auto& c) { c.Obfs = "x"; }, "missing obfs password"},
      {"type names compare exactly",
       [](auto& c) {
         c.Obfs = "Salamander";
         c.ObfsPassword = "p";
       },
       "unknown obfs type: Salamander"},
      {"gecko minimum over the default maximum",
       [](auto& c) {
         c.Obfs = "gecko";
         c.ObfsPassword = "p";
         c.ObfsMinPacketSize = 1500;
       },
       "gecko: invalid packet size range"},
      {"masquerade scheme", [](auto& c) { c.Masquerade = "ftp://example.com/"; },
       "unknown masquerade URL scheme: ftp"},
      {"masquerade without scheme", [](auto& c) { c.Masquerade = "example.com"; },
       "unknown masquerade URL scheme: "},
      {"masquerade directory outside the safe paths", [](auto& c) { c.Masquerade = "file:///etc"; },
       "*"},
      {"masquerade directory inside", [&](auto& c) { c.Masquerade = "file://" + home.Path(); }, ""},
      {"two addresses", [](auto& c) { c.Listen = "127.0.0.1:0,127.0.0.1:0"; }, ""},
  };
  boost::asio::io_context ioc;
  for (const Case& c : cases) {
    Hysteria2Server config;
    config.Enable = true;
    config.Listen = "127.0.0.1:0";
    config.Users = {{"alice", "secret"}};
    c.edit(config);
    auto l = NewListener({ioc.get_executor(), {}, nullptr, {}}, config);
    if (c.want.empty()) {
      ASSERT_TRUE(l) << c.name << ": " << l.error().text();
      EXPECT_EQ((*l)->AddrList().size(), std::string(c.name) == "two addresses" ? 2u : 1u);
      for (const auto& a : (*l)->AddrList())
        EXPECT_NE(a.Port(), 0) << c.name;
      (*l)->Close();
    } else if (c.want == "*") {
      EXPECT_FALSE(l) << c.name;
    } else {
      ASSERT_FALSE(l) << c.name;
      EXPECT_EQ(l.error().text(), c.want) << c.name;
    }
  }
  ioc.run();
}

// A second address that cannot be bound fails the listener, and the socket already opened on
// the first is closed with it: the port can be bound again at once.
TEST(Hysteria2Listener, AFailedNewClosesTheSocketsItOpened) {
  boost::asio::io_context ioc;
  auto bind = [&](uint16_t port) {
    boost::asio::ip::udp::socket s(ioc);
    boost::system::error_code ec;
    s.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) s.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    return std::make_pair(std::move(s), ec);
  };
  auto [taken, taken_ec] = bind(0);
  ASSERT_FALSE(taken_ec) << taken_ec.message();
  auto [probe, probe_ec] = bind(0);
  ASSERT_FALSE(probe_ec) << probe_ec.message();
  const uint16_t first = probe.local_endpoint().port();
  probe.close();

  Hysteria2Server config;
  config.Enable = true;
  config.Listen = "127.0.0.1:" + std::to_string(first) +
                  ",127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  config.Users = {{"alice", "secret"}};
  auto l = NewListener({ioc.get_executor(), {}, nullptr, {}}, config);
  ASSERT_FALSE(l);
  ioc.run();
  auto [again, again_ec] = bind(first);
  EXPECT_FALSE(again_ec) << again_ec.message();
}

struct H3Answer {
  std::string status;
  std::string body;
};

// GETs the paths over one unauthenticated HTTP/3 connection to the listener on `port`.
nc::Task<std::vector<H3Answer>> GetOverHttp3(uint16_t port, std::vector<std::string> paths) {
  std::vector<H3Answer> out;
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::ip::udp::socket socket(ex, {boost::asio::ip::address_v4::loopback(), 0});
  auto tls = std::make_shared<component::ca::TLSConfig>();
  tls->ServerName = "www.example.com";
  tls->NextProtos = {"h3"};
  tls->InsecureSkipVerify = true;
  const transport::quic::ConnectionConfig config;
  auto conn = co_await transport::quic::QuicConn::Dial(
      std::make_shared<nc::UdpConn>(std::move(socket)),
      nc::Addr::Udp(boost::asio::ip::address_v4::loopback(), port), config, tls,
      nc::Clock::now() + std::chrono::seconds(10));
  if (!conn) throw std::runtime_error(conn.error().text());
  auto session = transport::quic::http3::Session::New(
      (*conn)->Quic(), transport::quic::http3::Session::Side::kClient);
  for (const std::string& path : paths) {
    auto id = (*session)->SubmitRequest({{":method", "GET"},
                                         {":scheme", "https"},
                                         {":authority", "www.example.com"},
                                         {":path", path}});
    (*conn)->Flush();
    const auto until = nc::Clock::now() + std::chrono::seconds(10);
    while (!(*session)->Messages()[*id].complete && nc::Clock::now() < until) {
      co_await (*conn)->WaitChange(until);
      (void)(*session)->Pump();
      (*conn)->Flush();
    }
    H3Answer a;
    for (const auto& [k, v] : (*session)->Messages()[*id].headers)
      if (k == ":status") a.status = v;
    a.body = (*session)->Messages()[*id].body;
    out.push_back(a);
  }
  co_await (*conn)->Close(0, "");
  co_return out;
}

// Anyone who does not authenticate meets a web server: GET over HTTP/3 answers the masquerade
// directory's files and nothing above it.
TEST(Hysteria2Listener, UnauthenticatedGetsTheMasqueradePages) {
  TempDir home{"hy2-home-masq"};
  constant::SetHomeDir(home.Path());
  std::filesystem::create_directories(home.Path() + "/site");
  home.Write("site/index.html", "<h1>just a web site</h1>");
  home.Write("private.txt", "not for you");
  Hysteria2Server config;
  config.Enable = true;
  config.Listen = "127.0.0.1:0";
  config.Users = {{"alice", "secret"}};
  config.Masquerade = "file://" + home.Path() + "/site";
  boost::asio::io_context ioc;
  auto l = NewListener({ioc.get_executor(), {}, nullptr, {}}, config);
  ASSERT_TRUE(l) << l.error().text();
  const uint16_t port = (*l)->AddrList().front().Port();
  const std::vector<std::string> paths = {"/", "/index.html", "/../private.txt", "/nothing"};
  auto answers = nc::RunTask(ioc, [&]() -> nc::Task<std::vector<H3Answer>> {
    auto got = co_await GetOverHttp3(port, paths);
    (*l)->Close();
    co_return got;
  }());
  ASSERT_EQ(answers.size(), paths.size());
  EXPECT_EQ(answers[0].status, "200");
  EXPECT_EQ(answers[0].body, "<h1>just a web site</h1>");
  EXPECT_EQ(answers[1].status, "200");
  EXPECT_EQ(answers[2].status, "404");
  EXPECT_EQ(answers[2].body.find("not for you"), std::string::npos);
  EXPECT_EQ(answers[3].status, "404");
}

// An "http" masquerade answers with the upstream site's pages (nginx here), the request's path
// joined after the URL's.
TEST(Hysteria2Listener, HttpMasqueradeRelaysTheUpstreamSite) {
  TempDir web{"hy2-upstream"};
  std::filesystem::create_directories(web.Path() + "/base");
  web.Write("base/page.txt", "upstream page\n");
  nerovik::testing::NginxServer nginx{{.root = web.Path()}};
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  Hysteria2Server config;
  config.Enable = true;
  config.Listen = "127.0.0.1:0";
  config.Users = {{"alice", "secret"}};
  config.Masquerade = nginx.Url("/base");
  boost::asio::io_context ioc;
  auto l = NewListener({ioc.get_executor(), {}, nullptr, {}}, config);
  ASSERT_TRUE(l) << l.error().text();
  const uint16_t port = (*l)->AddrList().front().Port();
  const std::vector<std::string> paths = {"/page.txt", "/missing.txt"};
  auto answers = nc::RunTask(ioc, [&]() -> nc::Task<std::vector<H3Answer>> {
    auto got = co_await GetOverHttp3(port, paths);
    (*l)->Close();
    co_return got;
  }());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, "200");
  EXPECT_EQ(answers[0].body, "upstream page\n");
  EXPECT_EQ(answers[1].status, "404");
}

}  // namespace
}  // namespace tarsel::listener::hysteria2
