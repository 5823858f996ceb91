#include "transport/sudoku/obfs/sudoku/layout.h"

#include <algorithm>
#include <bit>

#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace {

void FillDecodeSide(ByteLayout& l) {
  for (int v = 0; v < 64; ++v) {
    uint8_t b = l.encode_group[v];
    l.hint_table[b] = true;
    l.group_valid[b] = true;
    l.decode_group[b] = static_cast<uint8_t>(v);
  }
}

}  // namespace

ByteLayout NewASCIILayout() {
  ByteLayout l;
  l.name = "ascii";
  l.hint_mask = 0x40;
  l.hint_value = 0x40;
  l.pad_marker = 0x3F;
  for (int b = 0x20; b <= 0x3F; ++b)
    l.padding_pool.push_back(static_cast<uint8_t>(b));
  for (int v = 0; v < 64; ++v)
    l.encode_group[v] = static_cast<uint8_t>(0x40 | v);
  // 0x7F is a control character; the value 63 travels as a line feed instead.
  l.encode_group[63] = 0x0A;
  // Every byte with bit 6 set reads as a hint of its low six bits (0x7F and 0xC0..0xFF too,
  // which no encoder emits), and the line feed as 63.
  for (int b = 0; b < 256; ++b) {
    if (b & 0x40) {
      l.hint_table[b] = l.group_valid[b] = true;
      l.decode_group[b] = static_cast<uint8_t>(b & 0x3F);
    }
  }
  l.hint_table[0x0A] = l.group_valid[0x0A] = true;
  l.decode_group[0x0A] = 63;
  return l;
}

ByteLayout NewEntropyLayout() {
  ByteLayout l;
  l.name = "entropy";
  l.hint_mask = 0x90;
  l.hint_value = 0x00;
  l.pad_marker = 0x80;
  for (int i = 0; i < 8; ++i) {
    l.padding_pool.push_back(static_cast<uint8_t>(0x80 + i));
    l.padding_pool.push_back(static_cast<uint8_t>(0x10 + i));
  }
  for (int v = 0; v < 64; ++v)
    l.encode_group[v] = static_cast<uint8_t>((v & 0x0F) | ((v & 0x30) << 1));
  FillDecodeSide(l);
  return l;
}

Result<ByteLayout> NewCustomLayout(std::string_view pattern) {
  std::string normalised;
  for (char c : TrimSpace(pattern)) {
    if (c != ' ') normalised.push_back(c);
  }
  normalised = common::unicode::ToLower(normalised);
  if (normalised.size() != 8) {
    return Errorf("custom table must have 8 symbols, got %d", normalised.size());
  }
  std::vector<uint8_t> x_bits, p_bits, v_bits;
  for (size_t j = 0; j < 8; ++j) {
    auto bit = static_cast<uint8_t>(1u << (7 - j));
    switch (normalised[j]) {
      case 'x':
        x_bits.push_back(bit);
        break;
      case 'p':
        p_bits.push_back(bit);
        break;
      case 'v':
        v_bits.push_back(bit);
        break;
      default:
        return Errorf("invalid char '%c' in custom table", normalised[j]);
    }
  }
  if (x_bits.size() != 2 || p_bits.size() != 2 || v_bits.size() != 4) {
    return Errorf("custom table must contain exactly 2 x, 2 p, 4 v");
  }
  ByteLayout l;
  l.name = "custom(" + normalised + ")";
  uint8_t x_mask = x_bits[0] | x_bits[1];
  l.hint_mask = l.hint_value = x_mask;
  auto code = [&](int v) {
    uint8_t b = x_mask;
    if (v & 0x20) b |= p_bits[0];
    if (v & 0x10) b |= p_bits[1];
    for (int k = 0; k < 4; ++k) {
      if (v & (1 << (3 - k))) b |= v_bits[k];
    }
    return b;
  };
  for (int v = 0; v < 64; ++v)
    l.encode_group[v] = code(v);
  // Padding: one x bit only, so never a hint, and at least four data bits so the bytes do not
  // stand out as sparse.
  for (int xi = 0; xi < 2; ++xi) {
    for (int v = 0; v < 64; ++v) {
      uint8_t b = static_cast<uint8_t>((code(v) & ~x_mask) | x_bits[1 - xi]);
      if (std::popcount(b) >= 5 &&
          std::find(l.padding_pool.begin(), l.padding_pool.end(), b) == l.padding_pool.end()) {
        l.padding_pool.push_back(b);
      }
    }
  }
  std::sort(l.padding_pool.begin(), l.padding_pool.end());
  l.pad_marker = l.padding_pool.front();
  FillDecodeSide(l);
  return l;
}

Result<ByteLayout> ResolveLayout(std::string_view mode, std::string_view pattern) {
  std::string word = common::unicode::ToLower(mode);
  if (word == "ascii" || word == "prefer_ascii") return NewASCIILayout();
  if (word == "entropy" || word == "prefer_entropy" || word.empty()) {
    if (!TrimSpace(pattern).empty()) return NewCustomLayout(pattern);
    return NewEntropyLayout();
  }
  return Errorf("invalid ascii mode: %s", mode);
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku
