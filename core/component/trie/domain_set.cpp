#include "component/trie/domain_set.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>

#include "common/unicode/lower.h"
#include "component/trie/domain.h"

namespace tarsel::component::trie {

const Error kEOF = Error::New("EOF");
const Error kUnexpectedEOF = Error::New("unexpected EOF");

namespace {

constexpr size_t kNpos = std::numeric_limits<size_t>::max();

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

// The keys of a pattern made only of ASCII letters, digits, '-', '_', '.', '*' and '+' that
// ValidAndSplitDomain would accept, appended to `bytes` without splitting the pattern into
// labels (large rule sets are mostly such names). Returns the key's span and whether the
// pattern is "+." form; nullopt (and nothing appended) sends anything else down the general
// path, which also words the error.
struct AsciiKey {
  size_t at, size;
  bool below;
};
std::optional<AsciiKey> AppendAsciiKey(std::string_view domain, std::string& bytes) {
  if (domain.empty() || domain.back() == '.') return std::nullopt;
  const bool below = domain.front() == '+';
  if (below && domain.size() == 1) return std::nullopt;
  const size_t at = bytes.size();
  bytes.resize(at + domain.size());
  size_t out = bytes.size();  // the key is the name written backwards
  size_t label_start = 0;
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && domain[i] != '.') {
      char c = domain[i];
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   c == '*' || c == '+')) {
        bytes.resize(at);
        return std::nullopt;
      }
      bytes[--out] = c;
      continue;
    }
    // A label ends at i: wildcards must fill it, and only the first label may be empty.
    const std::string_view label = domain.substr(label_start, i - label_start);
    if ((label.empty() && label_start != 0) ||
        (label.find('*') != std::string_view::npos && label != "*") ||
        (label.find('+') != std::string_view::npos && (label != "+" || label_start != 0))) {
      bytes.resize(at);
      return std::nullopt;
    }
    if (i < domain.size()) bytes[--out] = '.';
    label_start = i + 1;
  }
  if (domain.front() == '.') bytes.push_back('+');  // an empty first label keys as "+"
  return AsciiKey{at, bytes.size() - at, below};
}

}  // namespace

Error DomainSetBuilder::Insert(std::string_view domain) {
  if (auto key = AppendAsciiKey(domain, key_bytes_)) {
    // "+.name" also keys the bare name: the same bytes less the trailing ".+".
    if (key->below) key_spans_.push_back({key->at, key->size - 2});
    key_spans_.push_back({key->at, key->size});
    return {};
  }
  auto labels = ValidAndSplitDomain(domain);
  if (!labels) return labels.error();
  auto add = [this](const std::string& key) {
    key_spans_.push_back({key_bytes_.size(), key.size()});
    key_bytes_ += key;
  };
  if ((*labels)[0] == "+") add(MakeKey(*labels, 1));
  add(MakeKey(*labels, 0));
  return {};
}

std::shared_ptr<DomainSet> DomainSetBuilder::Build() const {
  if (key_spans_.empty()) return nullptr;
  std::vector<std::string_view> keys;
  keys.reserve(key_spans_.size());
  for (const auto& [at, size] : key_spans_)
    keys.emplace_back(key_bytes_.data() + at, size);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  auto set = std::make_shared<DomainSet>();
  struct Run {
    size_t s, e;  // first and past-the-end key index sharing the first `col` bytes
  };
  // Two buffers take turns as this level and the next: a level of a large set holds a run
  // per key, and a fresh vector per level cost more in page faults than the build itself.
  std::vector<Run> level{{0, keys.size()}}, next;
  level.reserve(keys.size());
  next.reserve(keys.size());
  size_t col = 0, v = 0, p = 0;
  while (!level.empty()) {
    next.clear();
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
    std::swap(level, next);
    ++col;
  }
  set->BuildIndex();
  return set;
}

void DomainSet::BuildIndex() {
  ranks_.assign(label_bitmap_.size() + 1, 0);
  first_edges_.assign(1, 0);
  first_edges_.reserve(labels_.size() + 2);
  uint32_t ones = 0;
  for (size_t w = 0; w < label_bitmap_.size(); ++w) {
    ranks_[w] = ones;
    for (uint64_t word = label_bitmap_[w]; word != 0; word &= word - 1) {
      // The one bit that ends node `ones`: the next node's edges begin after it. A sound set
      // has one node more than labels; a damaged one is not given more entries than that.
      if (first_edges_.size() < labels_.size() + 2) {
        first_edges_.push_back(static_cast<uint32_t>(w * 64 + std::countr_zero(word) + 1));
      }
      ++ones;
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

size_t DomainSet::EdgesEnd(size_t p) const {
  size_t w = p / 64;
  if (w >= label_bitmap_.size()) return p;
  uint64_t word = label_bitmap_[w] & (~uint64_t{0} << (p % 64));
  while (word == 0) {
    if (++w == label_bitmap_.size()) return w * 64;  // bits past the bitmap read as ones
    word = label_bitmap_[w];
  }
  return w * 64 + static_cast<size_t>(std::countr_zero(word));
}

size_t DomainSet::EdgesOf(size_t v) const {
  return v < first_edges_.size() ? first_edges_[v] : kNpos;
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
    // Node v's edges end at its one bit, found next to where its edges begin (the bitmap is
    // not read on the way down); the range also stops where the labels do, for vectors that
    // do not fit together.
    const size_t end =
        p < v ? p
              : std::min(v + 1 < first_edges_.size() ? first_edges_[v + 1] - 1 : EdgesEnd(p),
                         v + labels_.size());
    for (; p < end; ++p) {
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
