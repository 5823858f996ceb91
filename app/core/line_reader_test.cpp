#include "app/core/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nerovik::core {
namespace {

std::vector<std::string> texts(const std::vector<BridgeLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    out.push_back(line.text);
  return out;
}

TEST(LineReader, EveryLineEndAndEveryChunkBoundary) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"a\rb\r"}, {"a", "b"}},
      {{"a\r", "\nb\n"}, {"a", "b"}},  // "\r\n" split across two reads is one line end
      {{"a\r\r\n"}, {"a", ""}},
      {{"\n"}, {""}},
      {{"ab", "c", "\n"}, {"abc"}},
      {{"no end yet"}, {}},
  };
  for (const auto& c : cases) {
    LineReader reader;
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks) {
      auto lines = texts(reader.feed(chunk));
      got.insert(got.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(got, c.lines) << c.chunks[0];
    EXPECT_FALSE(reader.error());
  }
}

TEST(LineReader, CountsUtf16UnitsAndRefusesMalformedUtf8) {
  struct Case {
    std::string text;
    std::optional<std::size_t> units;
  };
  const Case cases[] = {
      {"abc", 3},
      {"节点", 2},
      {"\xF0\x9F\x87\xAF", 2},             // one code point beyond the BMP: a surrogate pair
      {"\xC3\x28", std::nullopt},          // a lead byte without its continuation
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {"\x80", std::nullopt},
      {"\xE8\x8A", std::nullopt},  // cut short
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf16Length(c.text), c.units) << c.text;

  LineReader reader;
  auto lines = reader.feed("{\"ok\":1}\n{\"bad\":\"\xC3\x28\"}\nafter\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].characters, 8u);
  ASSERT_TRUE(reader.error());
  EXPECT_TRUE(reader.feed("more\n").empty());  // the first error ends the stream
}

TEST(LineReader, BoundsTheLineLength) {
  LineReader reader(8);
  EXPECT_EQ(texts(reader.feed("12345678\n")), std::vector<std::string>{"12345678"});
  EXPECT_TRUE(reader.feed("1234").empty());
  EXPECT_TRUE(reader.feed("56789").empty());
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(*reader.error(), "line longer than 8 bytes");
}

}  // namespace
}  // namespace nerovik::core
