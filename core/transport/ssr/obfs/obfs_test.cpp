// The obfuscation layers' wire forms and their refusals, over in-memory connections.
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/ssr/obfs/http_obfs.h"
#include "transport/ssr/obfs/obfs.h"
#include "transport/ssr/obfs/random_head.h"
#include "transport/ssr/obfs/tls12_ticket.h"
#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::obfs {
namespace {

namespace nc = common::net::conn;
using shadowsocks::crypto::MemoryConn;

std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

Base BaseWith(std::string host, int port, std::string param) {
  return Base{std::move(host), port, std::vector<uint8_t>(16, 0x42), 16, std::move(param)};
}

TEST(SsrObfsRegistry, NamesAreExact) {
  for (const char* name : {"plain", "http_simple", "http_post", "random_head", "tls1.2_ticket_auth",
                           "tls1.2_ticket_fastauth"}) {
    EXPECT_TRUE(PickObfs(name, BaseWith("h", 80, "")).ok()) << name;
  }
  auto bad = PickObfs("HTTP_SIMPLE", BaseWith("h", 80, ""));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Obfs HTTP_SIMPLE not supported");
  EXPECT_EQ(PickObfs("tls1.2_ticket_auth", BaseWith("h", 80, ""))->overhead, 5);
}

TEST(SsrHttpObfs, RequestHeadFollowsTheParameter) {
  struct Case {
    std::string name, param;
    int port;
    std::vector<std::string> hosts;  // the Host line is one of these
    std::string custom;              // expected custom header block, or "" for the standard set
  };
  const std::vector<Case> cases = {
      {"line-feed",
       "a.com,b.com#X-A: 1\nX-B: 2",
       80,
       {"a.com", "b.com"},
       "X-A: 1\r\nX-B: 2\r\n\r\n"},
      {"backslash-n",
       "a.com,b.com#X-A: 1\\nX-B: 2",
       80,
       {"a.com", "b.com"},
       "X-A: 1\r\nX-B: 2\r\n\r\n"},
      {"empty-custom", "c.com#", 80, {"c.com"}, ""},
      {"no-param", "", 80, {"1.2.3.4"}, ""},
      {"leading-hash", "#X: y", 8388, {":8388"}, "X: y\r\n\r\n"},
      {"port", "", 8388, {"1.2.3.4:8388"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPObfs obfs(BaseWith("1.2.3.4", c.port, c.param), false);
    const std::string request = obfs.Request(Bytes("xy"));
    ASSERT_TRUE(request.starts_with("GET /%78%79 HTTP/1.1\r\nHost: ")) << request;
    const size_t host_at = request.find("Host: ") + 6;
    const size_t line_end = request.find("\r\n", host_at);
    const std::string host = request.substr(host_at, line_end - host_at);
    EXPECT_NE(std::find(c.hosts.begin(), c.hosts.end(), host), c.hosts.end()) << host;
    const std::string rest = request.substr(line_end + 2);
    if (c.custom.empty()) {
      EXPECT_TRUE(rest.starts_with("User-Agent: ")) << rest;
      EXPECT_TRUE(rest.ends_with("DNT: 1\r\nConnection: keep-alive\r\n\r\n"));
    } else {
      EXPECT_EQ(rest, c.custom);
    }
  }
  HTTPObfs post(BaseWith("h", 80, ""), true);
  const std::string request = post.Request(Bytes("z"));
  EXPECT_TRUE(request.starts_with("POST /%7a HTTP/1.1\r\n"));
  EXPECT_NE(request.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
}

TEST(SsrHttpObfs, HeadSizeDependsOnTheIVSize) {
  HTTPObfs obfs(BaseWith("h", 80, ""), false);
  std::vector<uint8_t> hundred(100, 0xab);
  std::string request = obfs.Request(hundred);
  EXPECT_EQ(request.find("%ab", 0), 5u);
  EXPECT_TRUE(request.ends_with("\r\n\r\n")) << "all 100 bytes belong in the path";
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> data(200, 0xcd);
    request = obfs.Request(data);
    const size_t path_end = request.find(" HTTP/1.1");
    const size_t hex = (path_end - 5) / 3;
    EXPECT_GE(hex, 46u);
    EXPECT_LE(hex, 110u);
    EXPECT_EQ(request.size() - request.find("\r\n\r\n") - 4, 200 - hex);
  }
}

nc::Task<std::vector<std::string>> ReadAll(nc::ConnPtr c, size_t buffer) {
  std::vector<std::string> reads;
  std::vector<uint8_t> buf(buffer);
  for (;;) {
    nc::IoResult r = co_await c->Read(buf);
    if (r.n == 0 && !r.err) {
      reads.push_back("<nothing>");
      co_return reads;
    }
    if (r.err) {
      reads.push_back("<" + r.err.text() + ">");
      co_return reads;
    }
    reads.emplace_back(buf.begin(), buf.begin() + static_cast<long>(r.n));
  }
}

// The answer's head may come over several reads; what follows it is handed out in order and no
// read ends with nothing.
TEST(SsrHttpObfs, AnswerHeadOverSeveralReads) {
  boost::asio::io_context ioc;
  const auto answer = Bytes("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n0123456789");
  for (size_t read_size : {size_t{5}, size_t{1 << 20}}) {
    SCOPED_TRACE(read_size);
    auto mem = std::make_shared<MemoryConn>(ioc, answer, read_size);
    auto obfs = PickObfs("http_simple", BaseWith("h", 80, ""))->obfs;
    auto reads = nc::RunTask(ioc, ReadAll(obfs->StreamConn(mem), 4));
    std::string joined;
    for (size_t i = 0; i + 1 < reads.size(); ++i)
      joined += reads[i];
    EXPECT_EQ(joined, "0123456789");
    EXPECT_EQ(reads.back(), "<EOF>");
    if (read_size > 100) {
      EXPECT_EQ(reads, (std::vector<std::string>{"0123", "4567", "89", "<EOF>"}));
    }
  }
  auto headless = std::make_shared<MemoryConn>(ioc, Bytes("HTTP/1.1 200 OK\r\n"));
  auto obfs = PickObfs("http_post", BaseWith("h", 80, ""))->obfs;
  auto reads = nc::RunTask(ioc, ReadAll(obfs->StreamConn(headless), 4));
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_NE(reads[0], "<EOF>") << "a head cut short is not a clean end";
}

nc::Task<std::vector<std::string>> WriteThenRead(nc::ConnPtr c, std::vector<uint8_t> data) {
  nc::IoResult w = co_await c->Write(data);
  std::vector<std::string> out = {std::to_string(w.n) + (w.err ? " " + w.err.text() : "")};
  auto reads = co_await ReadAll(c, 64);
  out.insert(out.end(), reads.begin(), reads.end());
  co_return out;
}

TEST(SsrRandomHead, HeadFirstDataAfterTheReply) {
  boost::asio::io_context ioc;
  auto mem = std::make_shared<MemoryConn>(ioc, Bytes("server-noise"), 12);
  auto head_obfs = PickObfs("random_head", BaseWith("h", 80, ""))->obfs;
  auto reads = nc::RunTask(ioc, WriteThenRead(head_obfs->StreamConn(mem), Bytes("payload")));
  EXPECT_EQ(reads, (std::vector<std::string>{"7", "<EOF>"}));
  ASSERT_EQ(mem->writes.size(), 2u);
  const auto& head = mem->writes[0];
  ASSERT_GE(head.size(), 8u);
  ASSERT_LE(head.size(), 103u);
  const uint32_t crc =
      ~static_cast<uint32_t>(crc32(0, head.data(), static_cast<uInt>(head.size() - 4)));
  EXPECT_EQ(head[head.size() - 4] | (head[head.size() - 3] << 8) | (head[head.size() - 2] << 16) |
                (uint32_t{head[head.size() - 1]} << 24),
            crc);
  EXPECT_EQ(mem->writes[1], Bytes("payload"));
}

// A server answer that passes: ServerHello-like bytes with both digests.
std::vector<uint8_t> ServerAnswer(const TLS12Ticket& obfs, size_t size) {
  std::vector<uint8_t> a(size - 10, 0x16);
  tools::RandomBytes(std::span(a).subspan(11, 22));
  const auto random_digest = obfs.Hmac10(std::span(a).subspan(11, 22));
  std::copy(random_digest.begin(), random_digest.end(), a.begin() + 33);
  const auto tail = obfs.Hmac10(a);
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

TEST(SsrTicket, ClientHelloCarriesTheHost) {
  struct Case {
    std::string host, param;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", "", {""}},
      {"h", "a.com,b.com", {"a.com", "b.com"}},
      {"h", "a.com,b.com1", {""}},
      {"server.example", "", {"server.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    TLS12Ticket obfs(BaseWith(c.host, 443, c.param));
    for (int i = 0; i < 8; ++i) {
      const std::string host = obfs.PickHost();
      ASSERT_NE(std::find(c.names.begin(), c.names.end(), host), c.names.end()) << host;
      const auto hello = obfs.ClientHello(host, 128);
      EXPECT_EQ(hello.size(), 191 + host.size() + 128);
      EXPECT_EQ(
          std::vector<uint8_t>(hello.begin() + 115, hello.begin() + 120),
          (std::vector<uint8_t>{0x00, 0x00, 0x00, static_cast<uint8_t>(host.size() + 5), 0x00}));
      std::array<uint8_t, 10> digest{};
      std::copy_n(hello.begin() + 33, 10, digest.begin());
      EXPECT_EQ(obfs.Hmac10(std::span(hello).subspan(11, 22)), digest);
    }
  }
}

TEST(SsrTicket, HandshakeAndItsRefusals) {
  boost::asio::io_context ioc;
  auto obfs = std::make_shared<TLS12Ticket>(BaseWith("h", 443, ""));
  struct Case {
    std::string name;
    std::vector<uint8_t> answer;
    std::string first_read;
  };
  auto good = ServerAnswer(*obfs, 120);
  auto bad_tail = good;
  bad_tail.back() ^= 1;
  std::vector<uint8_t> records = {0x17, 0x03, 0x03, 0x00, 0x02, 'o', 'k'};
  std::vector<uint8_t> good_then_data = good;
  const std::vector<Case> cases = {
      {"short", ServerAnswer(*obfs, 75), "<tls1.2_ticket_auth too short data>"},
      {"digest", bad_tail, "<tls1.2_ticket_auth hmac verifying failed>"},
      {"good", good, "<EOF>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = std::make_shared<MemoryConn>(ioc, c.answer);
    auto reads =
        nc::RunTask(ioc, WriteThenRead(obfs->StreamConn(mem), std::vector<uint8_t>(10, 'd')));
    EXPECT_EQ(reads, (std::vector<std::string>{"10", c.first_read}));
    if (c.name != "good") {
      EXPECT_EQ(mem->writes.size(), 1u);
      continue;
    }
    ASSERT_EQ(mem->writes.size(), 2u);
    ASSERT_EQ(mem->writes[1].size(), 43u + 15u);
    EXPECT_EQ(std::vector<uint8_t>(mem->writes[1].begin() + 43, mem->writes[1].begin() + 48),
              (std::vector<uint8_t>{0x17, 0x03, 0x03, 0x00, 0x0a}));
  }
  auto mem = std::make_shared<MemoryConn>(ioc, good);
  auto too_large =
      nc::RunTask(ioc, WriteThenRead(obfs->StreamConn(mem), std::vector<uint8_t>(65536)));
  EXPECT_EQ(too_large[0], "0 " + kTicketWriteTooLarge.text());
}

// An empty record is passed over, a data record handed out, and a record of another type
// refused.
TEST(SsrTicket, RecordsAfterTheHandshake) {
  boost::asio::io_context ioc;
  auto obfs = std::make_shared<TLS12Ticket>(BaseWith("h", 443, ""));
  std::vector<uint8_t> input = ServerAnswer(*obfs, 100);
  for (int b : {0x17, 0x03, 0x03, 0x00, 0x00, 0x17, 0x03, 0x03, 0x00, 0x03, 0x61, 0x62, 0x63})
    input.push_back(static_cast<uint8_t>(b));
  for (int b : {0x16, 0x03, 0x03, 0x00, 0x01, 0x78})
    input.push_back(static_cast<uint8_t>(b));
  auto mem = std::make_shared<MemoryConn>(ioc, input, 100);
  auto reads = nc::RunTask(ioc, WriteThenRead(obfs->StreamConn(mem), Bytes("q")));
  EXPECT_EQ(reads,
            (std::vector<std::string>{"1", "abc", "<tls1.2_ticket_auth incorrect magic number>"}));
}

}  // namespace
}  // namespace tarsel::transport::ssr::obfs
