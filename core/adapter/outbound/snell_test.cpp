#include "adapter/outbound/snell.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/simple-obfs/http_obfs_server.h"
#include "transport/simple-obfs/tls_obfs.h"
#include "transport/snell/header.h"
#include "transport/snell/stream.h"

namespace tarsel::adapter::outbound {
namespace {

Result<std::shared_ptr<Proxy>> ParseSnellEntry(const std::string& fields) {
  return ParseEntryForTest(
      R"({"name":"s","type":"snell","server":"10.0.0.1","port":443,"psk":"k")" + fields + "}");
}

TEST(SnellOption, Construction) {
  struct Case {
    std::string fields;
    std::string want;  // error text, or "version N reuse R"
  };
  const Case cases[] = {
      {"", "version 1 reuse 0"},
      {R"(,"version":0)", "version 1 reuse 0"},
      {R"(,"version":2)", "version 2 reuse 1"},
      {R"(,"version":3,"reuse":true,"udp":true)", "version 3 reuse 0"},
      {R"(,"version":4)", "version 4 reuse 0"},
      {R"(,"version":4,"reuse":true)", "version 4 reuse 1"},
      {R"(,"version":5,"reuse":true)", "version 4 reuse 1"},
      {R"(,"version":6)", "snell version error: 6"},
      {R"(,"version":-1)", "snell version error: -1"},
      {R"(,"version":1,"udp":true)", "snell version 1 not support UDP"},
      {R"(,"version":2,"udp":true)", "snell version 2 not support UDP"},
      {R"(,"obfs-opts":{"mode":"http","host":"example.com"})", "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":"tls"})", "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":""})", "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":"websocket"})", "snell 10.0.0.1:443 obfs mode error: websocket"},
      {R"(,"obfs-opts":{"mode":"tls","host":")" + std::string(256, 'h') + R"("})",
       "snell 10.0.0.1:443 initialize obfs error: simple-obfs: host name too long"},
      {R"(,"obfs-opts":{"mode":"shadow-tls","host":"a.example","password":"p"})",
       "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":"shadow-tls","password":"p"})",
       "snell 10.0.0.1:443 initialize shadow-tls-plugin error: "},
      {R"(,"obfs-opts":{"mode":"restls"})", "snell 10.0.0.1:443 initialize restls-plugin error: "},
      {R"(,"obfs-opts":{"mode":"restls","host":"a","password":"p","version-hint":"TLS12"})",
       "snell 10.0.0.1:443 initialize restls-plugin error: restls: protocol not supported by this "
       "build"},
      {R"(,"obfs-opts":{"mode":"jls"})", "snell 10.0.0.1:443 initialize jls-plugin error: "},
      {R"(,"obfs-opts":{"mode":"jls","host":"a.example","username":"u","password":"p"})",
       "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":["x"]})", "initialize obfs error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.substr(0, 80));
    auto p = ParseSnellEntry(c.fields);
    if (!p) {
      EXPECT_NE(p.error().text().find(c.want), std::string::npos) << p.error().text();
      continue;
    }
    EXPECT_EQ((*p)->Type(), constant::AdapterType::Snell);
    auto adapter = (*p)->Adapter();
    if (auto* closing = dynamic_cast<autoCloseProxyAdapter*>(adapter.get()))
      adapter = closing->Adapter();
    auto* snell = dynamic_cast<Snell*>(adapter.get());
    ASSERT_NE(snell, nullptr);
    EXPECT_EQ(
        "version " + std::to_string(snell->Version()) + " reuse " + std::to_string(snell->Reuse()),
        c.want);
  }
}

namespace asio = boost::asio;
namespace nc = common::net::conn;

// A one-connection Snell server for the adapter: reads the request header, then either
// answers "ready" and echoes five bytes back, or refuses with the "Remote EOF" error reply.
// Records the request header it read.
nc::Task<void> ServeOneSnell(asio::ip::tcp::acceptor& acceptor, int version, std::string obfs,
                             bool refuse, std::vector<uint8_t>* header) {
  nc::ConnPtr raw =
      std::make_shared<nc::TcpConn>(co_await acceptor.async_accept(asio::use_awaitable));
  if (obfs == "http") raw = transport::simple_obfs::NewHTTPObfsServer(raw);
  if (obfs == "tls") raw = transport::simple_obfs::NewTLSObfsServer(raw);
  nc::ConnPtr s = transport::snell::EncryptedConn(raw, std::vector<uint8_t>{'k'}, version);
  header->assign(4, 0);
  if ((co_await transport::shadowsocks::crypto::ReadFull(*s, *header)).err) co_return;
  header->resize(4 + (*header)[3] + 2);
  if ((co_await transport::shadowsocks::crypto::ReadFull(*s, std::span(*header).subspan(4))).err)
    co_return;
  if (refuse) {
    co_await s->Write(transport::snell::ErrorReply(101, "Remote EOF"));
    s->Close();
    co_return;
  }
  std::vector<uint8_t> reply(6, 0x00);
  if ((co_await transport::shadowsocks::crypto::ReadFull(*s, std::span(reply).subspan(1))).err)
    co_return;
  co_await s->Write(reply);
  std::vector<uint8_t> rest(1);
  co_await s->Read(rest);  // until the client closes
}

nc::Task<std::string> SnellEcho(std::shared_ptr<Proxy> p, uint16_t port) {
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->NetWork = constant::TCP;
  metadata->Host = "example.org";
  metadata->DstPort = port;
  auto c = co_await p->DialContext(context::Context::Background(), metadata);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  const std::vector<uint8_t> data = {'s', 'n', 'e', 'l', 'l'};
  if (auto w = co_await (*c)->Write(data); w.err) co_return w.err.text();
  std::vector<uint8_t> buf(5);
  auto r = co_await transport::shadowsocks::crypto::ReadFull(**c, buf);
  (*c)->Close();
  if (r.err) co_return r.err.text();
  co_return std::string(buf.begin(), buf.end());
}

TEST(Snell, CarriesStreamsToAServerOfEachVersion) {
  struct Case {
    int version;
    std::string obfs;
    bool reuse;
    bool refuse;
    std::string want;
    uint8_t command;
  };
  const Case cases[] = {
      {1, "", false, false, "snell", 0x01},
      {2, "", false, false, "snell", 0x05},
      {3, "http", false, false, "snell", 0x01},
      {4, "tls", false, false, "snell", 0x01},
      {4, "", true, false, "snell", 0x05},
      {4, "", false, true, "server reported code: 101, message: Remote EOF", 0x01},
      {1, "http", false, true, "server reported code: 101, message: Remote EOF", 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.obfs + (c.refuse ? " refused" : ""));
    asio::io_context ioc;
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
    const uint16_t port = acceptor.local_endpoint().port();
    std::string fields = R"(,"server":"127.0.0.1","port":)" + std::to_string(port) +
                         R"(,"psk":"k","version":)" + std::to_string(c.version) +
                         (c.reuse ? R"(,"reuse":true)" : "");
    if (!c.obfs.empty()) fields += R"(,"obfs-opts":{"mode":")" + c.obfs + R"("})";
    RegisterProxyTypes();
    auto entry = common::structure::FromJSON(R"({"name":"s","type":"snell")" + fields + "}");
    ASSERT_TRUE(entry.ok());
    auto p = ParseProxy(*entry);
    ASSERT_TRUE(p.ok()) << p.error().text();
    std::vector<uint8_t> header;
    asio::co_spawn(ioc, ServeOneSnell(acceptor, c.version, c.obfs, c.refuse, &header),
                   asio::detached);
    EXPECT_EQ(nc::RunTask(ioc, SnellEcho(*p, 8443)), c.want);
    const std::vector<uint8_t> want_header = {0x01, c.command, 0x00, 11,  'e', 'x', 'a',  'm', 'p',
                                              'l',  'e',       '.',  'o', 'r', 'g', 0x20, 0xFB};
    EXPECT_EQ(header, want_header);
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
