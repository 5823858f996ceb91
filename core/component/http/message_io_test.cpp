// The HTTP/1 reader over a Conn gets the same message however the peer's bytes are cut.
#include "component/http/message_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "component/http/split_peer_for_test.h"

namespace tarsel::component::http {
namespace {

namespace conn = common::net::conn;
using conn::Task;

struct Message {
  std::string head;  // the start line's numbers and the fields, one "name: value" a line
  std::string body;
  std::string failure;
};

// Builds the text compared with Case::head: method and target or the status, then the version as a
// number, then the fields. An HTTP/1.1 answer with status 200 starts with "200 11". ReadMessage
// calls it before the body is read, so a chunked body's trailer is not in it.
template <bool isRequest>
std::string HeadText(const Parser<isRequest>& parser) {
  std::string out;
  if constexpr (isRequest) {
    out = std::string(parser.get().method_string()) + " " + std::string(parser.get().target());
  } else {
    out = std::to_string(parser.get().result_int());
  }
  out += " " + std::to_string(parser.get().version()) + "\n";
  for (const auto& field : parser.get())
    out += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
  return out;
}

// Reads one message, its body into a small buffer so that pieces end inside chunks too.
template <bool isRequest>
Task<Message> ReadMessage(conn::ConnPtr c) {
  Message out;
  MessageReader in(std::move(c));
  Parser<isRequest> parser;
  // Lifts Beast's default limit, so that no message is refused for the size of its body.
  parser.body_limit(boost::none);
  if (Error err = co_await in.ReadHeader(parser)) {
    out.failure = err.text();
    co_return out;
  }
  out.head = HeadText(parser);
  BodyReader<isRequest> body(in, parser);
  // With "hello world" wholly in the read buffer, the first read takes 7 bytes and the second 4.
  uint8_t block[7];
  for (;;) {
    conn::IoResult r = co_await body.Read(block);
    out.body.append(reinterpret_cast<const char*>(block), r.n);
    // Here kEOF is the regular end of the body and leaves `failure` empty; a stream cut inside the
    // body comes back as a different error and is recorded below.
    if (Is(r.err, conn::kEOF)) break;
    if (r.err) {
      out.failure = r.err.text();
      break;
    }
  }
  co_return out;
}

template <bool isRequest>
Message ReadInPieces(std::vector<std::string> pieces) {
  return testing::ReadFromPieces(std::move(pieces), ReadMessage<isRequest>);
}

// `bytes` is what the peer sends; `head` and `body` are what HeadText and the joined reads must
// give for it, however it is cut.
struct Case {
  const char* name;
  bool request;
  std::string bytes;
  std::string head;
  std::string body;
};

// The chunked cases expect decoded data only: the sizes are hexadecimal, so "b" announces the 11
// bytes of ", world and" and "10" announces 16, and neither they nor the extension and the trailer
// may show up in the result.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"body with a length", false,
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Tag: a b\r\n\r\nhello world",
       "200 11\nContent-Length: 11\nX-Tag: a b\n", "hello world"},
      {"chunked, with an extension and a trailer", false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n"
       "b\r\n, world and\r\n0\r\nT: v\r\n\r\n",
       "200 11\nTransfer-Encoding: chunked\n", "hello, world and"},
      {"empty chunked body", false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "200 11\nTransfer-Encoding: chunked\n", ""},
      {"body until the stream ends", false, "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nuntil the end",
       "200 10\nServer: s\n", "until the end"},
      {"no body", false, "HTTP/1.1 204 No Content\r\nX: y\r\n\r\n", "204 11\nX: y\n", ""},
      {"chunked request", true,
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
       "10\r\n0123456789abcdef\r\n0\r\n\r\n",
       "POST /up 11\nHost: h\nTransfer-Encoding: chunked\n", "abc0123456789abcdef"},
      {"request without a body", true, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / 11\nHost: h\n",
       ""},
  };
  return cases;
}

Message Read(const Case& c, std::vector<std::string> pieces) {
  return c.request ? ReadInPieces<true>(std::move(pieces)) : ReadInPieces<false>(std::move(pieces));
}

TEST(MessageReader, SameMessageWhereverTheBytesAreCut) {
  for (const Case& c : Cases()) {
    // The cut runs up to and including the full size; at both ends one piece is empty and
    // SendInPieces skips it, so the uncut message is covered too.
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Message got = Read(c, {c.bytes.substr(0, cut), c.bytes.substr(cut)});
      EXPECT_EQ(got.failure, "") << c.name << ", cut at " << cut;
      EXPECT_EQ(got.head, c.head) << c.name << ", cut at " << cut;
      EXPECT_EQ(got.body, c.body) << c.name << ", cut at " << cut;
    }
  }
}

TEST(MessageReader, SameMessageOneByteAtATime) {
  for (const Case& c : Cases()) {
    std::vector<std::string> bytes;
    // One byte a piece splits each element longer than a byte, the CRLFs and chunk size lines
    // included, so the parser meets input that is too short at many points.
    for (char ch : c.bytes)
      bytes.emplace_back(1, ch);
    Message got = Read(c, bytes);
    EXPECT_EQ(got.failure, "") << c.name;
    EXPECT_EQ(got.head, c.head) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
}

// Each input stops before the end its own framing promises, so the reader has to report
// "unexpected EOF" and not kEOF. In the second case 3 of 5 body bytes arrive, in the last 2 of the
// chunk's 5. A body that runs until the close has no place here, since the close is its proper
// end.
TEST(MessageReader, StreamEndingInsideAMessageFails) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"inside the head", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"inside a body with a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"},
      {"after the last chunk's size line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r"},
      {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe"},
  };
  for (const auto& [name, bytes] : cases) {
    // Only the failure is compared, because part of the message may have been read before the
    // stream ended.
    Message got = ReadInPieces<false>({bytes});
    EXPECT_EQ(got.failure, "unexpected EOF") << name;
  }
}

}  // namespace
}  // namespace tarsel::component::http
