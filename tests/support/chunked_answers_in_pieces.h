#pragma once
// HTTP/1.1 answers with chunked bodies cut where a reader that parses as bytes come must wait for
// more: the last chunk's size line alone, then its end a byte at a time. Beast's parser asserts
// when it is shown fewer than five bytes there. Each piece is meant to reach the reader alone.
#include <string>
#include <vector>

namespace nerovik::testing {

struct ChunkedAnswerInPieces {
  const char* name;
  std::vector<std::string> pieces;
  const char* body;  // null: the read fails
};

inline std::vector<ChunkedAnswerInPieces> ChunkedAnswersInPieces() {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  return {
      {"empty body, its end a byte at a time", {head + "0\r\n", "\r", "\n"}, ""},
      {"one chunk, then the end a byte at a time",
       {head + "5\r\nhello\r\n0\r\n", "\r", "\n"},
       "hello"},
      {"size line of a chunk cut in two",
       {head + "0", "a\r\n0123456789\r\n0\r\n\r\n"},
       "0123456789"},
      {"closed after the last chunk's size line", {head + "0\r\n", "\r"}, nullptr},
  };
}

}  // namespace nerovik::testing
