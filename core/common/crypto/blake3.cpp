/*
 * Computes BLAKE3 by gathering input into 64-byte blocks, chaining up to 16 of them into a chunk
 * and joining chunk results in a binary tree. Update keeps the last block uncompressed, since its
 * flags depend on whether more input follows. Finished chunks go through PushChunk onto a stack of
 * subtree values; Finalize folds that stack into a root without changing the object and squeezes
 * the output from it. The three modes share this path and differ in the key words and mode flag
 * given to the private constructor.
 */
#include "common/crypto/blake3.h"

#include <algorithm>
#include <cstring>

namespace tarsel::common::crypto {

namespace {

constexpr size_t kBlockLen = 64;
constexpr size_t kChunkLen = 1024;

// Each flag is a separate bit because they are ORed together: a chunk of one block carries
// kChunkStart and kChunkEnd at once, beside any mode flag.
constexpr uint32_t kChunkStart = 1 << 0;
constexpr uint32_t kChunkEnd = 1 << 1;
constexpr uint32_t kParent = 1 << 2;
constexpr uint32_t kRoot = 1 << 3;
constexpr uint32_t kKeyedHash = 1 << 4;
constexpr uint32_t kDeriveKeyContext = 1 << 5;
constexpr uint32_t kDeriveKeyMaterial = 1 << 6;

constexpr std::array<uint32_t, 8> kIV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Word i of the next round is word kPermutation[i] of this one, so word 0 of the second round is
// the block's word 2.
constexpr std::array<uint8_t, 16> kPermutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                  1, 11, 12, 5,  9, 14, 15, 8};

// n must be 1 to 31, since a shift by 32 is undefined for n = 0; G passes 16, 12, 8 and 7.
uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

void G(std::array<uint32_t, 16>& s, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = Rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = Rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = Rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = Rotr(s[b] ^ s[c], 7);
}

uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Converts all 64 bytes whatever the fill level, so unused bytes must be zero. That is why Update
// clears block_ after each compression.
std::array<uint32_t, 16> BlockWords(const std::array<uint8_t, 64>& block) {
  std::array<uint32_t, 16> m{};
  for (size_t i = 0; i < 16; ++i)
    m[i] = Load32(block.data() + 4 * i);
  return m;
}

// The compression function: all 16 output words (the first 8 are the chaining value).
std::array<uint32_t, 16> Compress(const std::array<uint32_t, 8>& cv,
                                  const std::array<uint32_t, 16>& block_words, uint64_t counter,
                                  uint32_t block_len, uint32_t flags) {
  std::array<uint32_t, 16> s = {cv[0],
                                cv[1],
                                cv[2],
                                cv[3],
                                cv[4],
                                cv[5],
                                cv[6],
                                cv[7],
                                kIV[0],
                                kIV[1],
                                kIV[2],
                                kIV[3],
                                static_cast<uint32_t>(counter),
                                static_cast<uint32_t>(counter >> 32),
                                block_len,
                                flags};
  std::array<uint32_t, 16> m = block_words;
  for (int round = 0; round < 7; ++round) {
    // The first four calls mix the columns of the 4x4 state and the next four its diagonals,
    // together using each message word once.
    G(s, 0, 4, 8, 12, m[0], m[1]);
    G(s, 1, 5, 9, 13, m[2], m[3]);
    G(s, 2, 6, 10, 14, m[4], m[5]);
    G(s, 3, 7, 11, 15, m[6], m[7]);
    G(s, 0, 5, 10, 15, m[8], m[9]);
    G(s, 1, 6, 11, 12, m[10], m[11]);
    G(s, 2, 7, 8, 13, m[12], m[13]);
    G(s, 3, 4, 9, 14, m[14], m[15]);
    if (round == 6) break;
    std::array<uint32_t, 16> permuted{};
    for (size_t i = 0; i < 16; ++i)
      permuted[i] = m[kPermutation[i]];
    m = permuted;
  }
  // The upper half must be folded into the lower before cv is XORed into it, or the chaining value
  // would change. The upper eight words matter only for root output.
  for (size_t i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

std::array<uint32_t, 8> First8(const std::array<uint32_t, 16>& words) {
  std::array<uint32_t, 8> out{};
  std::copy_n(words.begin(), 8, out.begin());
  return out;
}

// The inputs of one last compression, kept so that the root can be squeezed to any length.
struct Output {
  std::array<uint32_t, 8> cv;
  std::array<uint32_t, 16> block_words;
  uint64_t counter;
  uint32_t block_len;
  uint32_t flags;

  std::array<uint32_t, 8> ChainingValue() const {
    return First8(Compress(cv, block_words, counter, block_len, flags));
  }
};

// The order of left and right affects the result. A parent is compressed from the key words, not
// from a running chaining value, with counter 0 and a full block.
Output ParentOutput(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right,
                    const std::array<uint32_t, 8>& key, uint32_t flags) {
  std::array<uint32_t, 16> words{};
  std::copy(left.begin(), left.end(), words.begin());
  std::copy(right.begin(), right.end(), words.begin() + 8);
  return Output{key, words, 0, kBlockLen, kParent | flags};
}

}  // namespace

Blake3::Blake3() : Blake3(kIV, 0) {}

Blake3::Blake3(const Words& key, uint32_t flags) : key_(key), flags_(flags), chunk_cv_(key) {}

Blake3 Blake3::Keyed(std::span<const uint8_t, kKeySize> key) {
  Words words{};
  for (size_t i = 0; i < 8; ++i)
    words[i] = Load32(key.data() + 4 * i);
  return Blake3(words, kKeyedHash);
}

// Works in two passes: the context is hashed under its own flag, and the 32-byte result becomes
// the key words of the returned hasher, which then takes the key material.
Blake3 Blake3::DeriveKey(std::string_view context) {
  Blake3 context_hasher(kIV, kDeriveKeyContext);
  context_hasher.Update({reinterpret_cast<const uint8_t*>(context.data()), context.size()});
  std::array<uint8_t, kKeySize> context_key{};
  context_hasher.Finalize(context_key);
  Words words{};
  for (size_t i = 0; i < 8; ++i)
    words[i] = Load32(context_key.data() + 4 * i);
  return Blake3(words, kDeriveKeyMaterial);
}

void Blake3::PushChunk(const Words& cv) {
  // A finished chunk completes as many subtrees as there are trailing one bits in the count of
  // chunks before it; each merge replaces two chaining values by their parent's.
  Words merged = cv;
  // chunk_counter_ must still exclude this chunk. With 3 chunks before it, total is 4, which
  // halves twice before turning odd: two merges leave one value covering four chunks.
  uint64_t total = chunk_counter_ + 1;
  while ((total & 1) == 0) {
    // The popped value covers earlier input, so it goes on the left.
    merged = ParentOutput(stack_[--stack_len_], merged, key_, flags_).ChainingValue();
    total >>= 1;
  }
  stack_[stack_len_++] = merged;
}

void Blake3::Update(std::span<const uint8_t> input) {
  while (!input.empty()) {
    // A full chunk is closed only when more input follows, because the last chunk may be the
    // root and needs the root flag.
    if (blocks_compressed_ * kBlockLen + block_len_ == kChunkLen) {
      const uint32_t flags = flags_ | kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0u);
      PushChunk(First8(Compress(chunk_cv_, BlockWords(block_), chunk_counter_, kBlockLen, flags)));
      ++chunk_counter_;
      // Every chunk starts again from the key words; only the counter tells equal chunks apart.
      chunk_cv_ = key_;
      block_len_ = 0;
      blocks_compressed_ = 0;
      block_ = {};
    }
    // A full block also waits for more input, as it may turn out to be the chunk's last and need
    // kChunkEnd. For 65 bytes, the first 64 are compressed when the last byte arrives.
    if (block_len_ == kBlockLen) {
      const uint32_t flags = flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0u);
      chunk_cv_ = First8(Compress(chunk_cv_, BlockWords(block_), chunk_counter_, kBlockLen, flags));
      ++blocks_compressed_;
      block_len_ = 0;
      block_ = {};
    }
    // There is always room here, because a full block was emptied above, so each pass consumes at
    // least one byte.
    const size_t take = std::min(kBlockLen - block_len_, input.size());
    std::memcpy(block_.data() + block_len_, input.data(), take);
    block_len_ += take;
    input = input.subspan(take);
  }
}

void Blake3::Finalize(std::span<uint8_t> out) const {
  // With no input at all this describes a zero block of length 0 that both starts and ends the
  // chunk.
  const uint32_t chunk_flags = flags_ | kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0u);
  Output output{chunk_cv_, BlockWords(block_), chunk_counter_, static_cast<uint32_t>(block_len_),
                chunk_flags};
  // Goes from the top of the stack down, since the newest subtrees lie furthest right. For three
  // chunks, the stored parent of the first two is joined with the third; with an empty stack the
  // chunk itself is the root.
  for (size_t i = stack_len_; i > 0; --i)
    output = ParentOutput(stack_[i - 1], output.ChainingValue(), key_, flags_);
  // Root output: block counter t gives bytes 64t .. 64t+63.
  uint64_t counter = 0;
  size_t off = 0;
  // A request for 100 bytes takes 64 from counter 0 and 36 from counter 1; an empty span
  // compresses nothing here.
  while (off < out.size()) {
    const auto words =
        Compress(output.cv, output.block_words, counter, output.block_len, output.flags | kRoot);
    for (size_t i = 0; i < 16 && off < out.size(); ++i) {
      for (int b = 0; b < 4 && off < out.size(); ++b)
        out[off++] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
    ++counter;
  }
}

std::array<uint8_t, Blake3::kOutSize> Blake3::Hash(std::span<const uint8_t> input) {
  Blake3 h;
  h.Update(input);
  std::array<uint8_t, kOutSize> out{};
  h.Finalize(out);
  return out;
}

void Blake3::DeriveKey(std::string_view context, std::span<const uint8_t> material,
                       std::span<uint8_t> out) {
  Blake3 h = DeriveKey(context);
  h.Update(material);
  h.Finalize(out);
}

}  // namespace tarsel::common::crypto
