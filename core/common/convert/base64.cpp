#include "common/convert/base64.h"

#include <array>

namespace tarsel::common::convert {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> DecodeTable(std::string_view alphabet) {
  std::array<int8_t, 256> table{};
  for (auto& v : table)
    v = kInvalid;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kStdTable = DecodeTable(kStdAlphabet);
constexpr std::array<int8_t, 256> kURLTable = DecodeTable(kURLAlphabet);

Error IllegalAt(size_t offset) {
  return Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(offset));
}

}  // namespace

std::string EncodeBase64(Base64Encoding encoding, std::string_view data) {
  const std::string_view alphabet = encoding.url_safe ? kURLAlphabet : kStdAlphabet;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(data[i]) << 16 |
                       static_cast<uint8_t>(data[i + 1]) << 8 | static_cast<uint8_t>(data[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t n = static_cast<uint8_t>(data[i]) << 16;
  if (rest == 2) n |= static_cast<uint8_t>(data[i + 1]) << 8;
  out += alphabet[n >> 18 & 63];
  out += alphabet[n >> 12 & 63];
  if (rest == 2) out += alphabet[n >> 6 & 63];
  if (encoding.padded) out.append(rest == 1 ? "==" : "=");
  return out;
}

namespace {

// The decoding loop of every entry point: `put` is given each decoded byte in order.
template <class Put>
Error DecodeInto(Base64Encoding encoding, std::string_view text, Put&& put) {
  const auto& table = encoding.url_safe ? kURLTable : kStdTable;
  uint32_t group = 0;
  int filled = 0;   // characters in the current group
  int padding = 0;  // "=" seen so far
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding only completes a group of two or three characters, and only when padded.
      if (!encoding.padded || filled + padding < 2) return IllegalAt(i);
      if (++padding + filled > 4) return IllegalAt(i);
      continue;
    }
    if (padding > 0) return IllegalAt(i);
    const int8_t v = table[static_cast<unsigned char>(c)];
    if (v == kInvalid) return IllegalAt(i);
    group = group << 6 | static_cast<uint32_t>(v);
    if (++filled == 4) {
      put(static_cast<char>(group >> 16));
      put(static_cast<char>(group >> 8));
      put(static_cast<char>(group));
      group = 0;
      filled = 0;
    }
  }
  if (filled == 0 && padding == 0) return {};
  if (filled == 1) return IllegalAt(text.size());
  if (encoding.padded && filled + padding != 4) return IllegalAt(text.size());
  if (filled == 2) {
    put(static_cast<char>(group >> 4));
  } else if (filled == 3) {
    put(static_cast<char>(group >> 10));
    put(static_cast<char>(group >> 2));
  }
  return {};
}

}  // namespace

Result<std::string> DecodeBase64(Base64Encoding encoding, std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  if (Error err = DecodeInto(encoding, text, [&](char c) { out += c; })) return err;
  return out;
}

Error DecodeBase64Pieces(Base64Encoding encoding, std::string_view text,
                         const std::function<void(std::string_view)>& take) {
  if (Error err = DecodeInto(encoding, text, [](char) {})) return err;
  std::array<char, 4096> piece;
  size_t used = 0;
  (void)DecodeInto(encoding, text, [&](char c) {
    piece[used++] = c;
    if (used == piece.size()) {
      take({piece.data(), used});
      used = 0;
    }
  });
  if (used > 0) take({piece.data(), used});
  return {};
}

Result<std::string> TryDecodeBase64(std::string_view text) {
  const bool unpadded = text.size() % 4 != 0;
  const Base64Encoding first = unpadded ? kRawStdEncoding : kStdEncoding;
  const Base64Encoding second = unpadded ? kRawURLEncoding : kURLEncoding;
  if (auto decoded = DecodeBase64(first, text)) return decoded;
  if (auto decoded = DecodeBase64(second, text)) return decoded;
  return Error::New("invalid base64-encoded string");
}

Result<std::string> tryDecodeBase64(std::string_view text) {
  if (auto decoded = DecodeBase64(kRawStdEncoding, text)) return decoded;
  return DecodeBase64(kStdEncoding, text);
}

Error tryDecodeBase64Pieces(std::string_view text,
                            const std::function<void(std::string_view)>& take) {
  if (!DecodeBase64Pieces(kRawStdEncoding, text, take)) return {};
  return DecodeBase64Pieces(kStdEncoding, text, take);
}

std::string urlSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace tarsel::common::convert
