/*
 * Checks the request reader from outside, through feed(), its returned state and request(). The
 * first test runs a table of requests, whole, split and broken, each on a fresh reader; the second
 * probes the header and body limits and the rule that a decided reader stays decided.
 */
#include "app/signin/verification_request_reader.h"

#include <gtest/gtest.h>

namespace nerovik::signin {
namespace {

using State = VerificationRequestReader::State;

TEST(VerificationRequestReaderTest, ReadsRequestsWhateverTheyArriveIn) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    State state;
    std::string method, target, host, body;
  };
  // The body is exactly the 5 announced bytes, space and line feed included: the reader must hand
  // it over untrimmed, since trimming is left to the route.
  const std::string post =
      "POST /p/token HTTP/1.1\r\nHost: localhost:1\r\nContent-Length: 5\r\n\r\n tok\n";
  const Case cases[] = {
      {"page request",
       {"GET /p?x=1 HTTP/1.1\r\nHost: localhost:1\r\n\r\n"},
       State::complete,
       "GET",
       "/p?x=1",
       "localhost:1",
       ""},
      {"post in one piece", {post}, State::complete, "POST", "/p/token", "localhost:1", " tok\n"},
      {"post byte by byte", {}, State::complete, "POST", "/p/token", "localhost:1", " tok\n"},
      {"chunked body",
       {"POST /t HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
       State::malformed,
       "",
       "",
       "",
       ""},
      // Framing on which Beast's chunk parser asserts instead of failing.
      {"chunked with a bare line feed",
       {"POST /t HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\n"},
       State::malformed,
       "",
       "",
       "",
       ""},
      {"header not finished", {"GET /p HTTP/1.1\r\nHost: loc"}, State::reading, "", "", "", ""},
      {"body not finished",
       {"POST /t HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"},
       State::reading,
       "",
       "",
       "",
       ""},
      {"no host", {"GET / HTTP/1.1\r\n\r\n"}, State::complete, "GET", "/", "", ""},
      {"not http", {"\x16\x03\x01\x02\x00 hello\r\n\r\n"}, State::malformed, "", "", "", ""},
  };
  for (const Case& c : cases) {
    VerificationRequestReader reader;
    std::vector<std::string> pieces = c.pieces;
    // An empty list of pieces stands for the shared post request cut into single bytes, which puts
    // a feed() boundary at every position, even inside "\r\n" and the header's closing blank line.
    if (pieces.empty()) {
      for (char byte : post)
        pieces.emplace_back(1, byte);
    }
    State state = State::reading;
    for (const std::string& piece : pieces)
      state = reader.feed(piece);
    ASSERT_EQ(state, c.state) << c.name;
    // The table leaves the expected fields empty for unfinished and malformed requests, so only
    // complete ones are compared.
    if (state != State::complete) continue;
    EXPECT_EQ(reader.request().method, c.method) << c.name;
    EXPECT_EQ(reader.request().target, c.target) << c.name;
    EXPECT_EQ(reader.request().host, c.host) << c.name;
    EXPECT_EQ(reader.request().body, c.body) << c.name;
  }
}

TEST(VerificationRequestReaderTest, HeaderAndBodyAreBounded) {
  VerificationRequestReader longHeader;
  // The filler alone is as long as the limit, so the request line and field name push the header
  // past it. This ends as malformed, unlike an oversized body, which has its own state.
  const std::string filler(VerificationRequestReader::kHeaderLimit, 'a');
  EXPECT_EQ(longHeader.feed("GET / HTTP/1.1\r\nX-Filler: " + filler + "\r\n\r\n"),
            State::malformed);

  // A body announced beyond the limit is refused before it is read; the route is still known.
  VerificationRequestReader announced;
  // One byte over the limit, 33793, is announced and no body byte follows, so the decision must
  // come from the Content-Length alone.
  EXPECT_EQ(announced.feed("POST /p/token HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                           std::to_string(VerificationRequestReader::kBodyLimit + 1) + "\r\n\r\n"),
            State::bodyTooLarge);
  EXPECT_EQ(announced.request().target, "/p/token");
  EXPECT_EQ(announced.request().host, "localhost");

  // A body at the limit is read whole, in pieces; once decided, more bytes change nothing.
  VerificationRequestReader atLimit;
  const std::size_t limit = VerificationRequestReader::kBodyLimit;
  atLimit.feed("POST /p/token HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
               std::to_string(limit) + "\r\n\r\n");
  State state = State::reading;
  // The limit of 33792 bytes goes out as eight pieces of 4096 and a last one of 1024; std::min
  // keeps that last piece from overshooting the announced length.
  for (std::size_t sent = 0; sent < limit; sent += 4096)
    state = atLimit.feed(std::string(std::min<std::size_t>(4096, limit - sent), 'x'));
  EXPECT_EQ(state, State::complete);
  EXPECT_EQ(atLimit.request().body.size(), limit);
  EXPECT_EQ(atLimit.feed("GET / HTTP/1.1\r\n\r\n"), State::complete);
}

}  // namespace
}  // namespace nerovik::signin
