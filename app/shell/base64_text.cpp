#include "app/shell/base64_text.h"

#include <array>
#include <cstdint>

namespace nerovik::shell {
namespace {

constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kSpace = -2;
constexpr std::int8_t kPad = -3;

// The value of each ASCII character: its 6 bits, or one of the marks above.
constexpr std::array<std::int8_t, 128> kValues = [] {
  std::array<std::int8_t, 128> values{};
  values.fill(kInvalid);
  for (int i = 0; i < 26; ++i) {
    values['A' + i] = static_cast<std::int8_t>(i);
    values['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    values['0' + i] = static_cast<std::int8_t>(52 + i);
  values['+'] = 62;
  values['/'] = 63;
  values['='] = kPad;
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'})
    values[static_cast<unsigned char>(c)] = kSpace;
  return values;
}();

}  // namespace

bool isBase64Text(QStringView text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 128 || (kValues[u] < 0 && kValues[u] != kPad)) return false;
  }
  return true;
}

std::optional<QByteArray> decodeBase64IgnoringSpace(QStringView text) {
  QByteArray bytes(text.size() / 4 * 3 + 3, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  std::uint32_t bits = 0;
  int digits = 0;  // of the current group of four
  int padding = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const std::int8_t value = u < 128 ? kValues[u] : (c.isSpace() ? kSpace : kInvalid);
    if (value >= 0) {
      if (padding > 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
      if (++digits == 4) {
        *out++ = static_cast<unsigned char>(bits >> 16);
        *out++ = static_cast<unsigned char>(bits >> 8);
        *out++ = static_cast<unsigned char>(bits);
        bits = 0;
        digits = 0;
      }
    } else if (value == kPad) {
      // Padding only completes a group of two or three digits.
      if (digits < 2 || digits + ++padding > 4) return std::nullopt;
    } else if (value == kInvalid) {
      return std::nullopt;
    }
  }
  if (padding > 0 && digits + padding != 4) return std::nullopt;
  if (digits == 1) return std::nullopt;
  if (digits == 2) {
    *out++ = static_cast<unsigned char>(bits >> 4);
  } else if (digits == 3) {
    *out++ = static_cast<unsigned char>(bits >> 10);
    *out++ = static_cast<unsigned char>(bits >> 2);
  }
  bytes.truncate(out - reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

}  // namespace nerovik::shell
