#include "transport/sudoku/obfs/httpmask/legacy_header.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <regex>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

namespace tarsel::transport::sudoku::obfs::httpmask {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(LegacyHeaderTest, RandomHeadersLookLikeOurTwoKinds) {
  int posts = 0, upgrades = 0;
  for (int i = 0; i < 200; ++i) {
    std::string h = RandomRequestHeader("[2001:db8::1]:8443", " /api/ ");
    ASSERT_TRUE(h.ends_with("\r\n\r\n"));
    EXPECT_NE(h.find("\r\nHost: [2001:db8::1]:8443\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        h, std::regex("^(POST|GET) "
                      "/api/(api/v1/upload|data/sync|uploads/raw|api/report|feed/update|v2/"
                      "events|v1/telemetry|session|stream|ws) HTTP/1.1\r\n")));
    EXPECT_TRUE(IsOwnRequestHeader(Bytes(h)));
    if (h.starts_with("POST ")) {
      ++posts;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(h, m, std::regex("\r\nContent-Length: ([0-9]+)")));
      long n = std::stol(m[1]);
      EXPECT_GE(n, 4096);
      EXPECT_LE(n, 10485760);
      if (h.find("Referer") != std::string::npos) {
        EXPECT_NE(h.find("Referer: https://[2001:db8::1]/\r\n"), std::string::npos);
      }
    } else {
      ++upgrades;
      EXPECT_TRUE(
          std::regex_search(h, std::regex("\r\nSec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\n")));
      EXPECT_NE(h.find("\r\nOrigin: https://[2001:db8::1]\r\n"), std::string::npos);
    }
  }
  EXPECT_GT(posts, 100);
  EXPECT_GT(upgrades, 10);
  // A root of two segments is no root.
  EXPECT_EQ(RandomRequestHeader("h:1", "a/b").find("/a/b"), std::string::npos);
}

TEST(LegacyHeaderTest, ConsumesUpToTheBlankLine) {
  boost::asio::io_context ioc;
  struct Case {
    std::string in;
    size_t consumed;
    std::string error;
  } cases[] = {
      {"POST /x HTTP/1.1\r\nHost: a\r\n\r\nSUDOKU", 29, ""},
      {"GET / HTTP/1.1\nHost: a\n\nrest", 24, ""},
      {"CONNECT a:1 HTTP/1.1\r\n\r\n", 22, "invalid method or garbage: CONNECT a:1 HTTP/1.1"},
      {"POST /x HTTP/1.1\r\nHost: a", 18, "EOF"},
  };
  for (const auto& c : cases) {
    auto src = std::make_shared<fakes::MemoryConn>(ioc.get_executor(), Bytes(c.in), 3);
    auto buffered = common::net::NewBufferedConn(src);
    auto r = common::net::conn::RunTask(ioc, ConsumeHeader(*buffered));
    EXPECT_EQ(r.bytes, Bytes(c.in.substr(0, c.consumed))) << c.in;
    EXPECT_EQ(r.err.text(), c.error);
  }
  EXPECT_TRUE(LooksLikeHTTPRequestStart(Bytes("OPTI")));
  EXPECT_FALSE(LooksLikeHTTPRequestStart(Bytes("GET/")));
  EXPECT_FALSE(LooksLikeHTTPRequestStart(Bytes("GET")));
  // Headers our client never writes.
  EXPECT_FALSE(IsOwnRequestHeader(Bytes("GET / HTTP/1.1\r\nHost: a\r\n\r\n")));
  EXPECT_FALSE(IsOwnRequestHeader(Bytes("HEAD / HTTP/1.1\r\n\r\n")));
}

TEST(LegacyHeaderTest, PathRootAndHostRules) {
  EXPECT_EQ(NormalizePathRoot(" /api/ "), "/api");
  EXPECT_EQ(NormalizePathRoot("a/b"), "");
  EXPECT_EQ(JoinPathRoot("api", "x"), "/api/x");
  EXPECT_EQ(JoinPathRoot("", "/x"), "/x");
  EXPECT_EQ(TrimPortForHost("[::1]:80"), "::1");
  EXPECT_EQ(TrimPortForHost("host"), "host");
  EXPECT_EQ(TrimPortForHost(":80"), ":80");
}

}  // namespace
}  // namespace tarsel::transport::sudoku::obfs::httpmask
