#include "app/shell/base64_text.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

constexpr std::array<bool, 256> kIsDigitOrPad = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 128; ++c)
    table[c] = kValues[c] >= 0 || kValues[c] == kPad;
  return table;
}();

// Each character's 6 bits already at their place in a group of four, or a bit no digit has:
// one OR and one test per group.
constexpr std::uint32_t kNotDigit = 1u << 31;
constexpr std::array<std::array<std::uint32_t, 256>, 4> kShifted = [] {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (int place = 0; place < 4; ++place) {
    for (int c = 0; c < 256; ++c) {
      const int value = c < 128 ? kValues[c] : kInvalid;
      tables[place][c] =
          value >= 0 ? static_cast<std::uint32_t>(value) << (18 - 6 * place) : kNotDigit;
    }
  }
  return tables;
}();

// A character outside ASCII: white space for text, invalid for bytes.
std::int8_t valueAbove127(char16_t u) {
  return QChar(u).isSpace() ? kSpace : kInvalid;
}
std::int8_t valueAbove127(unsigned char) {
  return kInvalid;
}

// Looked up in blocks with one test per block: a test per character takes twice as long.
template <class Char>
bool allBase64(const Char* text, qsizetype size) {
  // Every character from 255 on is looked up as 255, which is none of them.
  const auto isDigitOrPad = [](Char c) {
    return kIsDigitOrPad[std::min<std::uint32_t>(static_cast<std::uint32_t>(c), 255)];
  };
  constexpr qsizetype kBlock = 64;
  qsizetype at = 0;
  for (; at + kBlock <= size; at += kBlock) {
    bool all = true;
    for (qsizetype i = at; i < at + kBlock; ++i)
      all &= isDigitOrPad(text[i]);
    if (!all) return false;
  }
  for (; at < size; ++at) {
    if (!isDigitOrPad(text[at])) return false;
  }
  return true;
}

template <class Char>
std::optional<QByteArray> decode(const Char* text, qsizetype size) {
  QByteArray bytes(size / 4 * 3 + 3, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  const Char* at = text;
  const Char* const end = text + size;
  std::uint32_t bits = 0;
  int digits = 0;  // of the current group of four
  int padding = 0;
  while (at != end) {
    // Whole groups of four digits, nearly all of a payload, at once; any other character goes
    // through the steps below.
    if (digits == 0 && padding == 0) {
      while (end - at >= 4 && (at[0] | at[1] | at[2] | at[3]) < 256) {
        const std::uint32_t group =
            kShifted[0][at[0]] | kShifted[1][at[1]] | kShifted[2][at[2]] | kShifted[3][at[3]];
        if (group & kNotDigit) break;
        out[0] = static_cast<unsigned char>(group >> 16);
        out[1] = static_cast<unsigned char>(group >> 8);
        out[2] = static_cast<unsigned char>(group);
        out += 3;
        at += 4;
      }
      if (at == end) break;
    }
    const auto u = *at++;
    const std::int8_t value = u < 128 ? kValues[u] : valueAbove127(u);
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

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits: two look-ups per three bytes.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (int i = 0; i < 4096; ++i)
    pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return pairs;
}();

const unsigned char* bytesOf(QByteArrayView text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool isBase64Text(QStringView text) {
  return allBase64(text.utf16(), text.size());
}

bool isBase64Text(QByteArrayView text) {
  return allBase64(bytesOf(text), text.size());
}

std::optional<QByteArray> decodeBase64IgnoringSpace(QStringView text) {
  return decode(text.utf16(), text.size());
}

std::optional<QByteArray> decodeBase64IgnoringSpace(QByteArrayView text) {
  return decode(bytesOf(text), text.size());
}

qsizetype base64Length(qsizetype bytes) {
  return (bytes + 2) / 3 * 4;
}

void encodeBase64(QByteArrayView bytes, char* out) {
  const unsigned char* in = bytesOf(bytes);
  const unsigned char* const end = in + bytes.size();
  for (; end - in >= 3; in += 3, out += 4) {
    const std::uint32_t group = in[0] << 16 | in[1] << 8 | in[2];
    std::memcpy(out, kPairs[group >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[group & 4095].data(), 2);
  }
  if (end - in == 1) {
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[(in[0] & 3) << 4];
    out[2] = out[3] = '=';
  } else if (end - in == 2) {
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
    out[2] = kAlphabet[(in[1] & 15) << 2];
    out[3] = '=';
  }
}

}  // namespace nerovik::shell
