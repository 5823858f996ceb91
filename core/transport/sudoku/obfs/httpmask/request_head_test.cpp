#include "transport/sudoku/obfs/httpmask/request_head.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

namespace tarsel::transport::sudoku::obfs::httpmask {
namespace {

std::vector<uint8_t> HeadBytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(RequestHeadTest, ReadsHeadsAndKeepsEveryByte) {
  struct Case {
    std::string in;
    size_t recorded;  // bytes the head took
    std::string error;
  } cases[] = {
      {"GET /session?ed=x HTTP/1.1\r\nHost: a\r\nX-Sudoku-Tunnel:  Stream \r\n\r\nBODY", 66, ""},
      {"GET / HTTP/1.1\nHost: a\n\n", 24, ""},
      {"GET /\r\n\r\n", 7, "invalid request line"},
      {"GET / HTTP/1.1\r\nHost: a", 23, "EOF"},
      {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 16 + 4096,
       "bufio: buffer full"},
  };
  for (const auto& c : cases) {
    boost::asio::io_context ioc;
    fakes::MemoryConn src(ioc.get_executor(), HeadBytes(c.in), 7);
    common::net::BufferedReader r(&src, kHeadReaderSize);
    auto got = common::net::conn::RunTask(ioc, ReadRequestHead(r));
    EXPECT_EQ(got.err.text(), c.error) << c.in.substr(0, 40);
    EXPECT_EQ(got.recorded, HeadBytes(c.in.substr(0, c.recorded))) << c.in.substr(0, 40);
  }

  // Names in any case, first occurrence wins, lines without a colon are skipped; the third
  // part of the request line keeps its blanks.
  boost::asio::io_context ioc;
  fakes::MemoryConn src(ioc.get_executor(),
                        HeadBytes("POST /x a b\r\nX-SUDOKU-Tunnel: poll\r\nx-sudoku-tunnel: ws\r\n"
                                  "garbage\r\n: empty\r\nContent-Length:  7 \r\n\r\n"));
  common::net::BufferedReader r(&src, kHeadReaderSize);
  auto got = common::net::conn::RunTask(ioc, ReadRequestHead(r));
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.head.method, "POST");
  EXPECT_EQ(got.head.target, "/x");
  EXPECT_EQ(got.head.proto, "a b");
  EXPECT_EQ(got.head.Header("x-sudoku-tunnel"), "poll");
  EXPECT_EQ(got.head.Header("content-length"), "7");
  EXPECT_EQ(got.head.headers.size(), 2u);
}

TEST(RequestHeadTest, HeadLimitCountsTheLineThatPassesIt) {
  std::string in = "GET / HTTP/1.1\r\n";
  std::string line = "X: " + std::string(4000, 'a') + "\r\n";
  while (in.size() + line.size() <= kMaxHeadBytes)
    in += line;
  in += line + "\r\n";
  boost::asio::io_context ioc;
  fakes::MemoryConn src(ioc.get_executor(), HeadBytes(in), 1000);
  common::net::BufferedReader r(&src, kHeadReaderSize);
  auto got = common::net::conn::RunTask(ioc, ReadRequestHead(r));
  EXPECT_EQ(got.err.text(), "http header too large");
  EXPECT_GT(got.recorded.size(), kMaxHeadBytes);
  EXPECT_EQ(got.recorded, HeadBytes(in.substr(0, got.recorded.size())));
}

TEST(RequestHeadTest, BodiesByTheirFraming) {
  struct Case {
    std::string framing_headers;
    std::string body_on_wire;
    std::string body;  // what ReadAll(limit) returns
    std::string error;
    size_t limit = 1 << 20;
  } cases[] = {
      {"Content-Length: 3\r\n", "abcNEXT", "abc", ""},
      {"Content-Length: 0\r\n", "NEXT", "", ""},
      {"", "until close", "until close", ""},
      {"Transfer-Encoding: gzip, Chunked\r\n", "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\nNEXT",
       "abcde", ""},
      {"Transfer-Encoding: chunked\r\nContent-Length: 1\r\n", "A\r\n0123456789\r\n0\r\n\r\n",
       "0123456789", ""},
      {"Transfer-Encoding: chunked\r\n", "3\r\nabcX\r\n0\r\n\r\n", "",
       "malformed chunked encoding"},
      {"Transfer-Encoding: chunked\r\n", "z\r\n", "", "malformed chunked encoding"},
      {"Transfer-Encoding: chunked\r\n", "\r\n", "", "malformed chunked encoding"},
      {"Transfer-Encoding: chunked\r\n", "5\r\nab", "", "unexpected EOF"},
      {"Content-Length: 9\r\n", "short", "", "unexpected EOF"},
      // One byte over the limit is returned so that the caller can refuse it.
      {"Content-Length: 6\r\n", "abcdef", "abcd", "", 3},
      {"", "abcdef", "abcd", "", 3},
  };
  for (const auto& c : cases) {
    boost::asio::io_context ioc;
    fakes::MemoryConn src(
        ioc.get_executor(),
        HeadBytes("POST / HTTP/1.1\r\n" + c.framing_headers + "\r\n" + c.body_on_wire), 5);
    common::net::BufferedReader r(&src, kHeadReaderSize);
    auto head = common::net::conn::RunTask(ioc, ReadRequestHead(r));
    ASSERT_FALSE(head.err);
    auto reader = RequestBodyReader::New(r, head.head);
    ASSERT_TRUE(reader);
    auto body = common::net::conn::RunTask(ioc, (*reader)->ReadAll(c.limit));
    if (!c.error.empty()) {
      EXPECT_EQ(body ? "" : body.error().text(), c.error) << c.body_on_wire;
      continue;
    }
    ASSERT_TRUE(body) << c.body_on_wire << ": " << body.error().text();
    EXPECT_EQ(std::string(body->begin(), body->end()), c.body) << c.body_on_wire;
  }
  for (std::string_view length : {"-1", "1x", "0x10", "99999999999999999999"}) {
    RequestHead head;
    head.headers["content-length"] = std::string(length);
    boost::asio::io_context ioc;
    fakes::MemoryConn src(ioc.get_executor());
    common::net::BufferedReader r(&src, kHeadReaderSize);
    auto reader = RequestBodyReader::New(r, head);
    EXPECT_EQ(reader ? "" : reader.error().text(), "invalid content-length") << length;
  }
}

}  // namespace
}  // namespace tarsel::transport::sudoku::obfs::httpmask
