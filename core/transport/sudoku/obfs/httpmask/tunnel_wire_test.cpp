// The tunnel's wire texts byte for byte, the values its requests carry, and the ws token.
#include <gtest/gtest.h>

#include <regex>

#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/httpmask/tunnel_auth.h"
#include "transport/sudoku/obfs/httpmask/tunnel_values.h"

namespace tarsel::transport::sudoku::obfs::httpmask {
namespace {

TEST(TunnelWireTest, SimpleAnswersAreExact) {
  EXPECT_EQ(SimpleResponse(200),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nOK");
  // A taken upload leaves the connection open for the next request.
  EXPECT_EQ(SimpleResponse(200, {}, true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
            "Connection: keep-alive\r\n\r\nOK");
  struct Case {
    int status;
    std::string_view text;
    std::string_view status_line;
    std::string_view body;
  } cases[] = {
      {400, "bad request", "HTTP/1.1 400 Bad Request", "bad request"},
      {400, "missing token", "HTTP/1.1 400 Bad Request", "missing token"},
      {403, "forbidden", "HTTP/1.1 403 Forbidden", "forbidden"},
      {404, "not found", "HTTP/1.1 404 Not Found", "not found"},
      {409, "sequence gap", "HTTP/1.1 409 Conflict", "sequence gap"},
      {410, "gone", "HTTP/1.1 410 Gone", "gone"},
      {413, "too large", "HTTP/1.1 413 Request Entity Too Large", "too large"},
      {500, "internal error", "HTTP/1.1 500 Internal Server Error", "internal error"},
      {503, "", "HTTP/1.1 503 Service Unavailable", "Service Unavailable"},
      // Trailing line ends are no part of the body; nothing left means the reason phrase.
      {404, "not found\r\n", "HTTP/1.1 404 Not Found", "not found"},
      {410, "\r\n", "HTTP/1.1 410 Gone", "Gone"},
  };
  for (const auto& c : cases) {
    std::string want =
        std::string(c.status_line) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(c.body.size()) +
        "\r\nConnection: close\r\n\r\n" + std::string(c.body);
    EXPECT_EQ(SimpleResponse(c.status, c.text), want) << c.status << " " << c.text;
  }
}

TEST(TunnelWireTest, TokenAnswerAndPullFraming) {
  std::string token(22, 'A');
  EXPECT_EQ(TokenResponseBody(token, ""), "token=" + token + "\ncap=upload-seq");
  EXPECT_EQ(TokenResponseBody(token, "ZWQ"), "token=" + token + "\ned=ZWQ\ncap=upload-seq");
  std::string body = TokenResponseBody(token, "");
  EXPECT_EQ(TokenResponse(token, ""),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: "
            "no-store\r\nPragma: no-cache\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);

  EXPECT_EQ(PullBodySegment(false, std::string_view("ab\0c", 4)), std::string("4\r\nab\0c\r\n", 9));
  EXPECT_EQ(PullBodySegment(true, "abcd"), "8\r\nYWJjZA==\r\n1\r\n\n\r\n");
  EXPECT_EQ(PullBodySegment(true, ""), "");  // an empty chunk would end the body
  EXPECT_EQ(PullBodyEnd(true), "0\r\nX-Sudoku-Stream-EOF: 1\r\n\r\n");
  EXPECT_EQ(PullBodyEnd(false), "0\r\n\r\n");
  EXPECT_TRUE(kPullResponseHead.find("\r\nTrailer: X-Sudoku-Stream-EOF\r\n") != std::string::npos);
  EXPECT_EQ(kStreamResponseHead.find("Trailer"), std::string::npos);
}

TEST(TunnelWireTest, TargetsTokensAndSequences) {
  auto t = ParseRequestTarget("/api/v1/upload?token=a%2Db&seq=3&seq=4&fin=1&close=true");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/api/v1/upload");
  EXPECT_EQ(t->Query("token"), "a-b");
  EXPECT_EQ(t->Query("seq"), "3");  // the first value wins
  EXPECT_TRUE(t->Flag("fin"));
  EXPECT_FALSE(t->Flag("close"));  // only "1" is true
  EXPECT_FALSE(t->Flag("ed"));
  EXPECT_FALSE(ParseRequestTarget("http://host/x"));
  EXPECT_FALSE(ParseRequestTarget("/a%zz"));
  EXPECT_FALSE(ParseRequestTarget("/a%2"));

  struct RootCase {
    std::string_view root, path;
    std::optional<std::string> stripped;
  } roots[] = {
      {"", "/session", "/session"},
      {"/edge/", "/edge/session", "/session"},
      {"edge", "/edgesession", std::nullopt},
      {"edge", "/session", std::nullopt},
  };
  for (const auto& c : roots)
    EXPECT_EQ(StripPathRoot(c.root, c.path), c.stripped) << c.root << " " << c.path;
  EXPECT_TRUE(IsMaskPath("/v1/telemetry"));
  EXPECT_FALSE(IsMaskPath("/"));

  auto token = NewSessionToken();
  ASSERT_TRUE(token);
  EXPECT_TRUE(std::regex_match(*token, std::regex("[A-Za-z0-9_-]{22}")));
  EXPECT_NE(*token, *NewSessionToken());

  struct SeqCase {
    std::string_view text;
    std::optional<uint64_t> seq;
  } seqs[] = {{"1", 1},
              {"18446744073709551615", UINT64_MAX},
              {"0", std::nullopt},
              {"", std::nullopt},
              {"-1", std::nullopt},
              {"+1", std::nullopt},
              {"1x", std::nullopt},
              {"18446744073709551616", std::nullopt}};
  for (const auto& c : seqs)
    EXPECT_EQ(ParseUploadSequence(c.text), c.seq) << c.text;
}

TEST(TunnelWireTest, ClientReadsAuthorizeBodies) {
  struct Case {
    std::string_view body;
    std::string_view token, early;
    bool upload_seq;
  } cases[] = {
      {"token=abc_-9\ncap=upload-seq", "abc_-9", "", true},
      {"  token=abc\ned=ZWQ\ncap=upload-seq\n", "abc", "ZWQ", true},
      // An old server without the capability line: the client must refuse it.
      {"token=abc", "abc", "", false},
      {"x token=ab+cd\n cap=upload-seq ", "ab", "", true},
      {"cap=upload-seq2", "", "", false},
  };
  for (const auto& c : cases) {
    auto b = ParseAuthorizeBody(c.body);
    EXPECT_EQ(b.token, c.token) << c.body;
    EXPECT_EQ(b.early_base64url, c.early) << c.body;
    EXPECT_EQ(b.upload_seq, c.upload_seq) << c.body;
  }
}

TEST(TunnelWireTest, PollBodies) {
  auto joined = DecodePollBody(" YWI= \n\n\r\nY2Q=\n");
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::string(joined->begin(), joined->end()), "abcd");
  auto empty = DecodePollBody("\n \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(DecodePollBody("YWI=\nnot base64!\n"));
  EXPECT_FALSE(DecodePollBody("YWI"));  // unpadded

  std::string raw(40000, 'x');
  std::string body = EncodePollBody(raw);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 3);  // 16384 + 16384 + 7232
  auto back = DecodePollBody(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), raw);
}

TEST(TunnelWireTest, WebSocketTokens) {
  EXPECT_FALSE(TunnelAuth::New(" \t", std::chrono::seconds(0)));
  auto auth = TunnelAuth::New(" tunnel key ", std::chrono::seconds(0));
  ASSERT_TRUE(auth);
  constexpr int64_t kIssued = 1700000000;
  // Pinned: a changed label, MAC input order or encoding breaks every deployed peer.
  std::string token = auth->Token("ws", "GET", "/ws", kIssued);
  EXPECT_EQ(token, "AAAAAGVT8QC9NkuMzpQVOWxVT1VtzaPL");
  EXPECT_EQ(auth->Token("ws", " get ", " /ws ", kIssued), token);
  EXPECT_EQ(auth->Token("ws", "", "/ws", kIssued), token);

  struct Case {
    std::string value;
    int64_t now;
    bool ok;
  } cases[] = {
      {token, kIssued, true},
      {token, kIssued + 60, true},
      {token, kIssued + 61, false},
      {token, kIssued - 60, true},  // issued in the future: the same distance rule
      {token, kIssued - 61, false},
      {"Bearer " + token, kIssued, true},
      {"bearer " + token, kIssued, true},
      {"  BEARER   " + token + " ", kIssued, true},
      {"Bearer", kIssued, false},
      {"", kIssued, false},
      {token + "A", kIssued, false},
      {token.substr(0, 31) + (token[31] == 'L' ? "M" : "L"), kIssued, false},
      {"Basic " + token, kIssued, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth->Verify(c.value, "ws", "GET", "/ws", c.now), c.ok) << c.value << " " << c.now;
  // The MAC covers the request's own method and path.
  EXPECT_FALSE(auth->Verify(token, "ws", "POST", "/ws", kIssued));
  EXPECT_FALSE(auth->Verify(token, "ws", "GET", "/wss", kIssued));
  auto other = TunnelAuth::New("other key", std::chrono::seconds(0));
  EXPECT_FALSE(other->Verify(token, "ws", "GET", "/ws", kIssued));
  auto wide = TunnelAuth::New("tunnel key", std::chrono::seconds(300));
  EXPECT_TRUE(wide->Verify(token, "ws", "GET", "/ws", kIssued + 300));
}

}  // namespace
}  // namespace tarsel::transport::sudoku::obfs::httpmask
