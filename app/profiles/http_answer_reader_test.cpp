/*
 * Drives the reader with literal HTTP answers and checks the state it ends in, the body it hands
 * over and the headers it keeps. A table covers the framing forms, the size bound and cut
 * connections; a second test covers repeated headers.
 */
#include "app/profiles/http_answer_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace nerovik::profiles {
namespace {

using State = HttpAnswerReader::State;

struct ReadCase {
  const char* name;
  std::string bytes;
  // When true, finish() is called after the last byte. The same unframed answer is complete with
  // it and still reading without it.
  bool connectionEnds;
  State state;
  // Compared only for a complete answer.
  const char* body;
};

// Fed whole, then again one byte at a time: the framing must not depend on how the bytes
// arrive.
TEST(HttpAnswerReaderTest, FramingBoundsAndCutsAreReadTheSameInAnyPieces) {
  // One byte more than the bound of 16 set below. over.substr(1) is therefore exactly at the
  // bound, and the chunk size "11" is hexadecimal for 17.
  const std::string over(17, 'x');
  const ReadCase cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::complete,
       "hello"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
       false, State::complete, "hello"},
      {"to the end", "HTTP/1.0 200 OK\r\n\r\nhello", true, State::complete, "hello"},
      {"to the end, still open", "HTTP/1.0 200 OK\r\n\r\nhello", false, State::reading, ""},
      {"bytes after the answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false,
       State::complete, "he"},
      {"exactly the bound", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + over.substr(1), false,
       State::complete, "xxxxxxxxxxxxxxxx"},
      {"announced over the bound", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", false,
       State::tooLarge, ""},
      {"chunked over the bound",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n" + over + "\r\n0\r\n\r\n",
       false, State::tooLarge, ""},
      {"to the end over the bound", "HTTP/1.0 200 OK\r\n\r\n" + over, true, State::tooLarge, ""},
      {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true,
       State::malformed, ""},
      {"cut in the header", "HTTP/1.1 200 OK\r\nContent-Le", true, State::malformed, ""},
      {"nothing at all", "", true, State::malformed, ""},
      {"not http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, State::malformed, ""},
      {"two differing lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
       State::malformed, ""},
  };
  for (const auto& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : ""));
      // A fresh reader for each run, since one that has reached an outcome cannot be used again.
      HttpAnswerReader reader(16);
      if (bytewise) {
        // Feeding goes on after the outcome is settled: with "Content-Length: 2" the answer is
        // complete at "he", and the bytes "llo" must change nothing.
        for (char byte : c.bytes)
          reader.feed(std::string_view(&byte, 1));
      } else {
        reader.feed(c.bytes);
      }
      // Also called on a reader that has already refused the answer, as in "to the end over the
      // bound"; the refusal must survive it.
      if (c.connectionEnds) reader.finish();
      EXPECT_EQ(reader.state(), c.state) << reader.error();
      if (c.state == State::complete) {
        EXPECT_EQ(reader.takeBody(), QByteArray(c.body));
      }
    }
  }
}

TEST(HttpAnswerReaderTest, RepeatedHeadersStaySeparateWithTheirValuesAsSent) {
  HttpAnswerReader reader(1024);
  // The two usage lines differ in the case of their names, so the test would notice both a merge
  // and a change of spelling. The length of 0 completes the answer without the connection ending.
  reader.feed(
      "HTTP/1.1 404 Gone Away\r\n"
      "Subscription-Userinfo: upload=1; total=2\r\n"
      "content-disposition: attachment; filename=\"a, b.yaml\"\r\n"
      "subscription-userinfo: upload=9\r\n"
      "Content-Length: 0\r\n\r\n");
  ASSERT_EQ(reader.state(), State::complete);
  // A 404 is an ordinary answer to the reader; judging the status is left to its user.
  EXPECT_EQ(reader.status(), 404);
  EXPECT_EQ(reader.reason(), "Gone Away");
  using Header = std::pair<QByteArray, QByteArray>;
  // The comma inside the file name must not split the value, and the order is that of the lines
  // received.
  EXPECT_EQ(reader.headers(),
            (QList<Header>{{"Subscription-Userinfo", "upload=1; total=2"},
                           {"content-disposition", "attachment; filename=\"a, b.yaml\""},
                           {"subscription-userinfo", "upload=9"},
                           {"Content-Length", "0"}}));
}

}  // namespace
}  // namespace nerovik::profiles
