// Both modes, client and server: the bytes on the wire at their fixed offsets, the first
// exchange split over reads, and each other's streams carried end to end over a pipe.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/simple-obfs/http_head.h"
#include "transport/simple-obfs/http_obfs.h"
#include "transport/simple-obfs/http_obfs_server.h"
#include "transport/simple-obfs/tls_obfs.h"

namespace tarsel::transport::simple_obfs {
namespace {

namespace asio = boost::asio;
using shadowsocks::crypto::MemoryConn;

std::vector<uint8_t> ObfsBytes(const std::string& s) {
  return {s.begin(), s.end()};
}

std::string ObfsText(std::span<const uint8_t> b) {
  return {b.begin(), b.end()};
}

// Reads until `n` bytes arrived or the stream fails; the error is kept.
conn::Task<std::pair<std::string, Error>> ReadN(conn::Conn& c, size_t n, size_t chunk = 1 << 16) {
  std::string got;
  std::vector<uint8_t> buf(chunk);
  while (got.size() < n) {
    conn::IoResult r = co_await c.Read(buf);
    got.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err) co_return std::pair{got, r.err};
  }
  co_return std::pair{got, Error{}};
}

TEST(HTTPObfsTest, HostCarriesThePortUnlessItIs80) {
  struct Case {
    std::string port, host_line;
  };
  for (const Case& c :
       {Case{"80", "Host: example.com\r\n"}, Case{"8388", "Host: example.com:8388\r\n"}}) {
    auto head = BuildHTTPRequestHead("example.com", c.port, 5);
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_TRUE(head->starts_with("GET / HTTP/1.1\r\n" + c.host_line + "User-Agent: curl/7."))
        << *head;
    EXPECT_NE(head->find("Content-Length: 5\r\nConnection: Upgrade\r\nSec-Websocket-Key: "),
              std::string::npos);
    EXPECT_TRUE(head->ends_with("\r\nUpgrade: websocket\r\n\r\n"));
  }
  auto empty = BuildHTTPRequestHead("example.com", "80", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->find("Content-Length"), std::string::npos);
}

TEST(HTTPObfsTest, HostsThatCannotFormARequestAreRefused) {
  for (const std::string& host :
       {std::string(), std::string(256, 'a'), std::string("a\r\nX: y"), std::string("a b")}) {
    EXPECT_FALSE(BuildHTTPRequestHead(host, "80", 1)) << host;
  }
  EXPECT_TRUE(BuildHTTPRequestHead(std::string(255, 'a'), "80", 1));
}

// The answer head as the client sees it, cut into reads of `read_size` bytes.
struct AnswerCase {
  std::string name;
  std::string input;
  size_t read_size;
  std::string want;      // data delivered
  bool want_eof;         // ends cleanly (kEOF) after the data
  std::string want_err;  // otherwise the error's text, empty for none
};

TEST(HTTPObfsTest, AnswerHeadIsGatheredOverReadsAndBounded) {
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\nServer: x\r\n\r\n";
  const std::vector<AnswerCase> cases = {
      {"whole", head + "data", 1 << 20, "data", true, ""},
      {"split over reads", head + "data", 7, "data", true, ""},
      {"blank line split", head + "data", head.size() - 2, "data", true, ""},
      {"head without data", head, 1 << 20, "", true, ""},
      {"ends inside the head", head.substr(0, 20), 1 << 20, "", false,
       shadowsocks::crypto::kUnexpectedEOF.text()},
      {"head over 32 KiB", "HTTP/1.1 101 X\r\nA: " + std::string(kMaxHead, 'a') + "\r\n\r\n", 4096,
       "", false, kHeadTooLarge.text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    auto inner = std::make_shared<MemoryConn>(ioc, ObfsBytes(c.input), c.read_size);
    HTTPObfs obfs(inner, "example.com", "80");
    auto [got, err] = conn::RunTask(ioc, ReadN(obfs, c.want.size() + 1, 3));
    EXPECT_EQ(got, c.want);
    if (c.want_eof) {
      EXPECT_TRUE(Is(err, conn::kEOF)) << err.text();
    } else {
      EXPECT_EQ(err.text(), c.want_err);
    }
  }
}

TEST(HTTPObfsServerTest, OnlyAnUpgradeGetIsServed) {
  struct Case {
    std::string name, request;
    bool served;
  };
  const std::vector<Case> cases = {
      {"get upgrade",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nContent-Length: 4\r\n\r\n", true},
      {"post", "POST / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nContent-Length: 4\r\n\r\n",
       false},
      {"keep-alive", "GET / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\n",
       false},
      {"first connection counts",
       "GET / HTTP/1.1\r\nConnection: close\r\nConnection: Upgrade\r\nContent-Length: 4\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    auto inner = std::make_shared<MemoryConn>(ioc, ObfsBytes(c.request + "bodyrest"), 5);
    HTTPObfsServer obfs(inner);
    auto [got, err] = conn::RunTask(ioc, ReadN(obfs, 8));
    if (c.served) {
      EXPECT_EQ(got, "bodyrest");
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_EQ(got, "");
      EXPECT_TRUE(Is(err, conn::kEOF)) << err.text();
    }
  }
}

TEST(HTTPObfsServerTest, MalformedRequestsFail) {
  for (const std::string& head :
       {std::string("GET\r\n\r\n"), std::string("GET / HTTP/1.1\r\nno colon\r\n\r\n"),
        std::string("GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n"),
        std::string("GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")}) {
    EXPECT_FALSE(ParseObfsRequest(head)) << head;
  }
}

TEST(HTTPObfsServerTest, AnswerHeadGoesBeforeTheFirstWriteOnly) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  HTTPObfsServer obfs(inner);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    const std::vector<uint8_t> one = ObfsBytes("one"), two = ObfsBytes("two");
    co_await obfs.Write(one);
    co_await obfs.Write(two);
  }());
  ASSERT_EQ(inner->writes.size(), 3u);
  const std::string head = ObfsText(inner->writes[0]);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\nServer: nginx/1.")) << head;
  EXPECT_NE(head.find("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "),
            std::string::npos);
  EXPECT_EQ(ObfsText(inner->writes[1]), "one");
  EXPECT_EQ(ObfsText(inner->writes[2]), "two");
}

TEST(TLSObfsTest, ClientHelloLayout) {
  const std::string host = "abcdefghij";
  const std::vector<uint8_t> segment(100, 0x5A), random(28, 1), session(32, 2);
  const auto hello = BuildClientHello(segment, host, 0x01020304, random, session);
  ASSERT_EQ(hello.size(), 327u);
  auto at16 = [&](size_t i) { return size_t{hello[i]} << 8 | hello[i + 1]; };
  EXPECT_EQ(at16(3), 322u);    // record length
  EXPECT_EQ(at16(7), 318u);    // handshake length (low 16 bits)
  EXPECT_EQ(at16(136), 189u);  // extensions length
  EXPECT_EQ(at16(140), 100u);  // ticket length
  EXPECT_EQ(hello[11], 0x01);  // time
  EXPECT_EQ(hello[14], 0x04);
  EXPECT_EQ(at16(149 + 100), host.size());  // server name length
  EXPECT_EQ(std::string(hello.begin() + 251, hello.begin() + 261), host);
  EXPECT_EQ(at16(hello.size() - 4), 0x0017u);
}

TEST(TLSObfsTest, LongWritesAreCutIntoRecords) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  TLSObfs obfs(inner, "example.com");
  const std::vector<uint8_t> data(40000, 7);
  auto w = conn::RunTask(ioc, obfs.Write(data));
  EXPECT_EQ(w.n, data.size());
  ASSERT_EQ(inner->writes.size(), 3u);
  EXPECT_EQ(inner->writes[0].size(), 217u + 16384 + 11);
  EXPECT_EQ(inner->writes[1].size(), 5u + 16384);
  EXPECT_EQ(inner->writes[2].size(), 5u + 7232);
  EXPECT_EQ(inner->writes[2][0], 0x17);
}

TEST(TLSObfsTest, ServerNamesOver255BytesAreRefused) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  TLSObfs obfs(inner, std::string(256, 'a'));
  auto w = conn::RunTask(ioc, obfs.Write(ObfsBytes("x")));
  EXPECT_TRUE(Is(w.err, kHostTooLong));
  EXPECT_TRUE(inner->writes.empty());

  // The same on the server side, from a ClientHello naming such a host.
  const std::vector<uint8_t> random(28), session(32);
  auto hello = BuildClientHello(ObfsBytes("t"), std::string(300, 'b'), 0, random, session);
  auto server_in = std::make_shared<MemoryConn>(ioc, hello);
  TLSObfsServer server(server_in);
  auto [got, err] = conn::RunTask(ioc, ReadN(server, 2));
  EXPECT_EQ(got, "t");
  EXPECT_TRUE(Is(err, kHostTooLong)) << err.text();
}

TEST(TLSObfsTest, ServerFirstFlightIs107BytesLongerThanItsData) {
  asio::io_context ioc;
  auto inner = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  TLSObfsServer obfs(inner);
  conn::RunTask(ioc, obfs.Write(ObfsBytes("hello")));
  ASSERT_EQ(inner->writes.size(), 1u);
  EXPECT_EQ(inner->writes[0].size(), 112u);
  EXPECT_EQ(inner->writes[0][79], 0x00);  // extensions length zero, as the peers send it
  EXPECT_EQ(ObfsText(std::span(inner->writes[0]).subspan(107)), "hello");
}

// Each direction, through a pipe, with the peers' reads cut small and large records split.
TEST(TLSObfsTest, ClientAndServerCarryEachOther) {
  struct Case {
    std::string name;
    bool tls;
  };
  for (const Case& c : {Case{"http", false}, Case{"tls", true}}) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    auto [a, b] = common::net::Pipe(ioc.get_executor());
    conn::ConnPtr client =
        c.tls ? NewTLSObfs(a, "example.com") : NewHTTPObfs(a, "example.com", "80");
    conn::ConnPtr server = c.tls ? NewTLSObfsServer(b) : NewHTTPObfsServer(b);
    std::string up(50000, 'u'), down(70000, 'd');
    for (size_t i = 0; i < up.size(); ++i)
      up[i] = static_cast<char>('a' + i % 26);
    std::string server_got, client_got;
    asio::co_spawn(
        ioc,
        [&]() -> conn::Task<void> {
          auto r = co_await ReadN(*server, up.size(), 4096);
          server_got = r.first;
          co_await server->Write(ObfsBytes(down));
        },
        asio::detached);
    conn::RunTask(ioc, [&]() -> conn::Task<void> {
      co_await client->Write(ObfsBytes(up.substr(0, 100)));
      co_await client->Write(ObfsBytes(up.substr(100)));
      auto r = co_await ReadN(*client, down.size(), 1000);
      client_got = r.first;
    }());
    EXPECT_TRUE(server_got == up) << server_got.size();
    EXPECT_TRUE(client_got == down) << client_got.size();
  }
}

// Serves given bytes a few at a time and fails every other read with a deadline's error, as
// the tunnel does when it ends its peek at the client's first bytes.
class InterruptedObfsConn final : public conn::Conn {
 public:
  InterruptedObfsConn(asio::io_context& ioc, std::vector<uint8_t> input)
      : inner_(std::make_shared<MemoryConn>(ioc, std::move(input), 3)) {}
  conn::Executor get_executor() override { return inner_->get_executor(); }
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (++calls_ % 2 == 0) co_return conn::IoResult{0, conn::kTimeout};
    co_return co_await inner_->Read(p);
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override { return {}; }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 private:
  std::shared_ptr<MemoryConn> inner_;
  int calls_ = 0;
};

// Everything until the clean end, reads that time out tried again.
conn::Task<std::pair<std::string, Error>> ReadThroughTimeouts(conn::Conn& c) {
  std::string got;
  std::vector<uint8_t> buf(5);
  for (;;) {
    conn::IoResult r = co_await c.Read(buf);
    got.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err && !Is(r.err, conn::kTimeout)) co_return std::pair{got, r.err};
  }
}

// What each side wrote, read back by the other side through reads that a deadline interrupts
// at every stage of the first exchange and of the records: nothing is lost or misread.
TEST(ObfsReadersTest, InterruptedReadsLoseNothing) {
  const std::string first = "first segment", second = "and the rest of it";
  for (const std::string mode : {"http", "tls"}) {
    for (bool from_client : {true, false}) {
      SCOPED_TRACE(mode + (from_client ? " client to server" : " server to client"));
      asio::io_context ioc;
      auto wire = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
      conn::ConnPtr writer;
      if (from_client) {
        writer = mode == "tls" ? NewTLSObfs(wire, "example.com")
                               : NewHTTPObfs(wire, "example.com", "80");
      } else {
        writer = mode == "tls" ? NewTLSObfsServer(wire) : NewHTTPObfsServer(wire);
      }
      conn::RunTask(ioc, [&]() -> conn::Task<void> {
        const std::vector<uint8_t> a = ObfsBytes(first), b = ObfsBytes(second);
        co_await writer->Write(a);
        co_await writer->Write(b);
      }());
      auto interrupted = std::make_shared<InterruptedObfsConn>(ioc, wire->Written());
      conn::ConnPtr reader;
      if (from_client) {
        reader = mode == "tls" ? NewTLSObfsServer(interrupted) : NewHTTPObfsServer(interrupted);
      } else {
        reader = mode == "tls" ? NewTLSObfs(interrupted, "example.com")
                               : NewHTTPObfs(interrupted, "example.com", "80");
      }
      auto [got, err] = conn::RunTask(ioc, ReadThroughTimeouts(*reader));
      EXPECT_EQ(got, first + second);
      EXPECT_TRUE(Is(err, conn::kEOF)) << err.text();
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::simple_obfs
