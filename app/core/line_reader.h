#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerovik::core {

// The longest line taken from the core, as the core bounds the lines it reads: whole
// configurations and proxy lists travel in one line.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

// The length of `text` in UTF-16 code units, or none when it is not well-formed UTF-8.
// Written here rather than decoding into a QString: a reply can be megabytes long and the
// parser wants the UTF-8 bytes anyway, so the check only counts.
std::optional<std::size_t> utf16Length(std::string_view text);

// One line from the core, without its line end.
struct BridgeLine {
  std::string text;
  std::size_t characters = 0;  // UTF-16 code units
};

// Cuts the core's byte stream into lines. "\n", "\r\n" and a lone "\r" each end a line; a
// line must be well-formed UTF-8 and at most kMaxLineBytes long. The first error ends the
// stream: feed() then returns nothing more.
class LineReader {
 public:
  explicit LineReader(std::size_t maxLineBytes = kMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // The lines completed by `bytes`, in order. After an error, error() says what went wrong and
  // the lines before it are still returned.
  std::vector<BridgeLine> feed(std::string_view bytes);
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool finishLine(std::vector<BridgeLine>& lines);

  std::size_t maxLineBytes_;
  std::string partial_;
  bool afterCarriageReturn_ = false;
  std::optional<std::string> error_;
};

}  // namespace nerovik::core
