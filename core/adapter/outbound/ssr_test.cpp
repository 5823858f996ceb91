// "ssr" entries: what construction refuses, and streams through the test ShadowsocksR server to
// an echo server for every obfuscation with every protocol.
#include "adapter/outbound/ssr.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "support/echo_server.h"
#include "support/ssr_server.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
namespace nt = nerovik::testing;

Result<std::shared_ptr<Proxy>> ParseSsr(const std::string& fields) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"r","type":"ssr","server":"127.0.0.1","port":8388,"password":"pw")" + fields +
      "}");
  EXPECT_TRUE(entry.ok()) << fields;
  return ParseProxy(*entry);
}

TEST(ShadowSocksROption, ConstructionErrors) {
  struct Case {
    std::string fields, error;
  };
  const std::vector<Case> cases = {
      {R"(,"cipher":"DUMMY","obfs":"plain","protocol":"origin")",
       "DUMMY is not none or a supported stream cipher in ssr"},
      {R"(,"cipher":"aes-128-gcm","obfs":"plain","protocol":"origin")",
       "aes-128-gcm is not none or a supported stream cipher in ssr"},
      {R"(,"cipher":"NONE","obfs":"plain","protocol":"origin")",
       "ssr 127.0.0.1:8388 cipher: NONE initialize error: cipher not supported"},
      {R"(,"cipher":"none","obfs":"HTTP_SIMPLE","protocol":"origin")",
       "ssr 127.0.0.1:8388 initialize obfs error: Obfs HTTP_SIMPLE not supported"},
      {R"(,"cipher":"none","obfs":"plain","protocol":"auth_chain_c")",
       "ssr 127.0.0.1:8388 initialize protocol error: protocol auth_chain_c not supported"},
      {R"(,"cipher":"AES-128-CFB","obfs":"tls1.2_ticket_fastauth","protocol":"auth_chain_b")", ""},
      {R"(,"cipher":"dummy","obfs":"random_head","protocol":"auth_aes128_sha1")", ""},
  };
  for (const auto& c : cases) {
    auto p = ParseSsr(c.fields);
    if (c.error.empty()) {
      ASSERT_TRUE(p.ok()) << c.fields << ": " << p.error().text();
      EXPECT_EQ((*p)->Type(), constant::AdapterType::ShadowsocksR);
      continue;
    }
    ASSERT_FALSE(p.ok()) << c.fields;
    EXPECT_EQ(p.error().text(), c.error);
  }
}

// Writes each of `sizes` bytes through one connection of the adapter and reads them back from
// the echo server before the next.
nc::Task<std::string> Echo(std::shared_ptr<Proxy> p, uint16_t port, std::vector<size_t> sizes) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->Host = "localhost";
  metadata->DstPort = port;
  auto c = co_await p->DialContext(context::Context::Background(), metadata);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  for (size_t size : sizes) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
      data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto w = co_await (*c)->Write(data);
    if (w.err) co_return w.err.text();
    std::vector<uint8_t> buf(size);
    size_t have = 0;
    while (have < buf.size()) {
      auto r = co_await (*c)->Read(std::span(buf).subspan(have));
      if (r.n == 0 && !r.err) co_return std::string("read returned nothing");
      have += r.n;
      if (r.err) co_return r.err.text();
    }
    if (buf != data) co_return "different bytes after " + std::to_string(size);
  }
  (*c)->Close();
  co_return std::string("ok");
}

TEST(ShadowSocksR, EveryObfsWithEveryProtocolReachesTheEchoServer) {
  nt::EchoServer echo;
  asio::io_context ioc;
  const std::vector<std::string> obfs_names = {"plain", "http_simple", "http_post", "random_head",
                                               "tls1.2_ticket_auth"};
  const std::vector<std::string> protocols = {"origin",           "auth_sha1_v4", "auth_aes128_md5",
                                              "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"};
  int round = 0;
  for (const auto& obfs : obfs_names) {
    for (const auto& protocol : protocols) {
      // Ciphers and user parameters take turns so that each meets every layer.
      const std::string cipher = (round % 3 == 0)   ? "none"
                                 : (round % 3 == 1) ? "aes-128-cfb"
                                                    : "aes-256-ctr";
      const bool with_user = round % 2 == 0;
      ++round;
      SCOPED_TRACE(obfs + " " + protocol + " " + cipher);
      nt::SsrServerOptions options;
      options.cipher = cipher;
      options.password = "pw";
      options.obfs = obfs;
      options.protocol = protocol;
      options.users = {{7, "user-key"}};
      nt::SsrServer server(options);
      std::string fields = R"(,"port":)" + std::to_string(server.Port()) + R"(,"cipher":")" +
                           cipher + R"(","obfs":")" + obfs + R"(","protocol":")" + protocol +
                           R"(")";
      if (with_user) fields += R"(,"protocol-param":"7:user-key")";
      auto p = ParseSsr(fields);
      ASSERT_TRUE(p.ok()) << p.error().text();
      // Two connections: the second has the next connection id of the proxy.
      EXPECT_EQ(nc::RunTask(ioc, Echo(*p, echo.Port(), {1, 3000, 70000})), "ok");
      EXPECT_EQ(nc::RunTask(ioc, Echo(*p, echo.Port(), {1500})), "ok");
      EXPECT_TRUE(server.Refusals().empty()) << server.Refusals().front();
    }
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
