#include "app/core/line_reader.h"

namespace nerovik::core {

std::optional<std::size_t> utf16Length(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++units;
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      codePoint = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      codePoint = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      codePoint = byte & 0x07;
    } else {
      return std::nullopt;  // a continuation byte out of place, or C0, C1, F5..FF
    }
    if (n - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
      return std::nullopt;
    }
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

std::vector<BridgeLine> LineReader::feed(std::string_view bytes) {
  std::vector<BridgeLine> lines;
  if (error_) return lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') continue;
    const bool secondHalfOfCrLf =
        c == '\n' && afterCarriageReturn_ && i == start && partial_.empty();
    afterCarriageReturn_ = c == '\r';
    if (secondHalfOfCrLf) {
      start = i + 1;
      continue;
    }
    partial_.append(bytes.substr(start, i - start));
    start = i + 1;
    if (!finishLine(lines)) return lines;
  }
  if (start < bytes.size()) afterCarriageReturn_ = false;
  partial_.append(bytes.substr(start));
  if (partial_.size() > maxLineBytes_) {
    error_ = "line longer than " + std::to_string(maxLineBytes_) + " bytes";
  }
  return lines;
}

bool LineReader::finishLine(std::vector<BridgeLine>& lines) {
  if (partial_.size() > maxLineBytes_) {
    error_ = "line longer than " + std::to_string(maxLineBytes_) + " bytes";
    return false;
  }
  const auto characters = utf16Length(partial_);
  if (!characters) {
    error_ = "malformed UTF-8 in a line";
    return false;
  }
  lines.push_back(BridgeLine{std::move(partial_), *characters});
  partial_.clear();
  return true;
}

}  // namespace nerovik::core
