#include "component/trie/domain_set.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "common/unicode/lower.h"
#include "component/trie/domain.h"

namespace tarsel::component::trie {

const Error kEOF = Error::New("EOF");
const Error kUnexpectedEOF = Error::New("unexpected EOF");

namespace {

constexpr size_t kNpos = std::numeric_limits<size_t>::max();
constexpr size_t kSelectSample = 32;

// Out-of-range bits read as `outside`, so a set read from a file with vectors that do not
// fit together can never make a lookup read past them.
bool GetBit(const std::vector<uint64_t>& bits, size_t i, bool outside = false) {
  if (i / 64 >= bits.size()) return outside;
  return (bits[i / 64] >> (i % 64)) & 1;
}

void SetBit(std::vector<uint64_t>& bits, size_t i) {
  if (i / 64 >= bits.size()) bits.resize(i / 64 + 1, 0);
  bits[i / 64] |= uint64_t{1} << (i % 64);
}

// The key of one pattern: "+" for the leading-dot label, labels joined with ".", reversed.
std::string MakeKey(const std::vector<std::string>& labels, size_t from) {
  std::string joined;
  for (size_t i = from; i < labels.size(); ++i) {
    if (i > from) joined.push_back('.');
    joined += (i == from && labels[i].empty()) ? "+" : labels[i];
  }
  return detail::ReverseByCodePoint(joined);
}

}  // namespace

Error DomainSetBuilder::Insert(std::string_view domain) {
  auto labels = ValidAndSplitDomain(domain);
  if (!labels) return labels.error();
  if ((*labels)[0] == "+") keys_.push_back(MakeKey(*labels, 1));
  keys_.push_back(MakeKey(*labels, 0));
  return {};
}

std::shared_ptr<DomainSet> DomainSetBuilder::Build() const {
  if (keys_.empty()) return nullptr;
  std::vector<std::string> keys = keys_;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  auto set = std::make_shared<DomainSet>();
  struct Run {
    size_t s, e;  // first and past-the-end key index sharing the first `col` bytes
  };
  std::vector<Run> level{{0, keys.size()}};
  size_t col = 0, v = 0, p = 0;
  while (!level.empty()) {
    std::vector<Run> next;
    for (Run run : level) {
      if (keys[run.s].size() == col) {
        SetBit(set->leaves_, v);
        ++run.s;
      }
      size_t j = run.s;
      while (j < run.e) {
        const char c = keys[j][col];
        size_t k = j;
        while (k < run.e && keys[k][col] == c)
          ++k;
        set->labels_.push_back(c);
        if (p / 64 >= set->label_bitmap_.size()) set->label_bitmap_.resize(p / 64 + 1, 0);
        ++p;  // a 0 bit
        next.push_back({j, k});
        j = k;
      }
      SetBit(set->label_bitmap_, p);
      ++p;
      ++v;
    }
    level = std::move(next);
    ++col;
  }
  set->BuildIndex();
  return set;
}

void DomainSet::BuildIndex() {
  ranks_.assign(label_bitmap_.size() + 1, 0);
  selects_.clear();
  uint32_t ones = 0;
  for (size_t w = 0; w < label_bitmap_.size(); ++w) {
    ranks_[w] = ones;
    uint64_t word = label_bitmap_[w];
    for (size_t b = 0; b < 64; ++b) {
      if ((word >> b) & 1) {
        if (ones % kSelectSample == 0) selects_.push_back(static_cast<uint32_t>(w * 64 + b));
        ++ones;
      }
    }
  }
  ranks_[label_bitmap_.size()] = ones;
}

size_t DomainSet::Rank1(size_t p) const {
  size_t w = p / 64;
  if (w >= label_bitmap_.size()) return ranks_.back();
  uint64_t below = (p % 64 == 0) ? 0 : label_bitmap_[w] & ((uint64_t{1} << (p % 64)) - 1);
  return ranks_[w] + static_cast<size_t>(std::popcount(below));
}

size_t DomainSet::SelectIthOne(size_t k) const {
  if (k >= ranks_.back()) return kNpos;
  // Start at the word of the sampled one bit at or before k, then walk words by rank.
  size_t w = selects_[k / kSelectSample] / 64;
  while (ranks_[w + 1] <= k)
    ++w;
  uint64_t word = label_bitmap_[w];
  for (size_t left = k - ranks_[w]; left > 0; --left)
    word &= word - 1;
  return w * 64 + static_cast<size_t>(std::countr_zero(word));
}

size_t DomainSet::EdgesOf(size_t v) const {
  if (v == 0) return 0;
  size_t one = SelectIthOne(v - 1);
  return one == kNpos ? kNpos : one + 1;
}

bool DomainSet::Has(std::string_view domain) const {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string reversed;
  if (!ascii) reversed = detail::ReverseByCodePoint(::tarsel::common::unicode::ToLower(domain));
  const size_t n = ascii ? domain.size() : reversed.size();
  // Byte i of the query key: the name read backwards, ASCII capitals lowered on the way.
  auto key_at = [&](size_t i) -> char {
    if (!ascii) return reversed[i];
    char c = domain[n - 1 - i];
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (n == 0) return GetBit(leaves_, 0);

  struct WildcardCursor {
    size_t bm_idx;  // bitmap position of the "*" edge
    size_t index;   // query position where the star label would begin
  };
  std::vector<WildcardCursor> stack;
  size_t v = 0, p = 0, i = 0;

  // Each pass either takes an edge (i grows) or pops a cursor, so the loop ends.
  while (true) {
    bool backtrack = true;
    const char c = key_at(i);
    while (!GetBit(label_bitmap_, p, true)) {
      if (p < v || p - v >= labels_.size()) break;  // vectors that do not fit together
      const char label = labels_[p - v];
      if (label == '+') return true;
      if (label == '*') {
        stack.push_back({p, i});
      } else if (label == c) {
        const size_t w = p - v + 1;
        ++i;
        if (i == n) {
          if (GetBit(leaves_, w)) return true;
          break;
        }
        const size_t edges = EdgesOf(w);
        if (edges == kNpos) break;
        v = w;
        p = edges;
        backtrack = false;
        break;
      }
      ++p;
    }
    if (!backtrack) continue;

    // Retry the latest star: it swallows one label of the query, up to the next dot.
    bool resumed = false;
    while (!stack.empty() && !resumed) {
      const WildcardCursor cursor = stack.back();
      stack.pop_back();
      const size_t w = CountZeros(cursor.bm_idx);
      size_t j = cursor.index;
      while (j < n && key_at(j) != '.')
        ++j;
      if (j == n) {
        if (GetBit(leaves_, w)) return true;
        continue;
      }
      const size_t edges = EdgesOf(w);
      if (edges == kNpos) continue;
      for (size_t q = edges; !GetBit(label_bitmap_, q, true); ++q) {
        if (q < w || q - w >= labels_.size()) break;
        if (labels_[q - w] == '.') {
          v = w;
          p = q;
          i = j;
          resumed = true;
          break;
        }
      }
    }
    if (!resumed) return false;
  }
}

namespace {

// Reads exactly `n` bytes: nothing at all is kEOF, a part is kUnexpectedEOF.
Error ReadFull(std::istream& in, char* out, size_t n) {
  in.read(out, static_cast<std::streamsize>(n));
  const size_t got = static_cast<size_t>(in.gcount());
  if (got == n) return {};
  return got == 0 ? kEOF : kUnexpectedEOF;
}

Result<uint64_t> ReadU64(std::istream& in) {
  unsigned char b[8];
  if (Error err = ReadFull(in, reinterpret_cast<char*>(b), 8)) return err;
  uint64_t v = 0;
  for (unsigned char x : b)
    v = v << 8 | x;
  return v;
}

const Error kVersionInvalid = Error::New("version is invalid");
const Error kLengthInvalid = Error::New("length is invalid");

Result<int64_t> ReadCount(std::istream& in) {
  auto raw = ReadU64(in);
  if (!raw) return raw.error();
  auto count = static_cast<int64_t>(*raw);
  if (count <= 0) return kLengthInvalid;
  return count;
}

// Grows the vector as the words arrive rather than trusting the count up front, so a
// lying count cannot make us allocate more than the stream holds.
Error ReadWords(std::istream& in, int64_t count, std::vector<uint64_t>& out) {
  for (int64_t i = 0; i < count; ++i) {
    auto word = ReadU64(in);
    if (!word) return i == 0 || !Is(word.error(), kEOF) ? word.error() : kUnexpectedEOF;
    out.push_back(*word);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<DomainSet>> ReadDomainSetBin(std::istream& in) {
  char version = 0;
  if (Error err = ReadFull(in, &version, 1)) return err;
  if (version != 1) return kVersionInvalid;
  auto set = std::make_shared<DomainSet>();

  auto leaves = ReadCount(in);
  if (!leaves) return leaves.error();
  if (Error err = ReadWords(in, *leaves, set->leaves_)) return err;

  auto bitmap = ReadCount(in);
  if (!bitmap) return bitmap.error();
  if (Error err = ReadWords(in, *bitmap, set->label_bitmap_)) return err;

  auto labels = ReadCount(in);
  if (!labels) return labels.error();
  constexpr size_t kChunk = 64 * 1024;
  for (int64_t left = *labels; left > 0;) {
    const size_t n = std::min<size_t>(static_cast<size_t>(left), kChunk);
    const size_t at = set->labels_.size();
    set->labels_.resize(at + n);
    if (Error err = ReadFull(in, set->labels_.data() + at, n)) {
      return at == 0 || !Is(err, kEOF) ? err : kUnexpectedEOF;
    }
    left -= static_cast<int64_t>(n);
  }
  set->BuildIndex();
  return set;
}

}  // namespace tarsel::component::trie
