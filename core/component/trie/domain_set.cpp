#include "component/trie/domain_set.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "common/unicode/lower.h"
#include "component/trie/domain.h"

namespace tarsel::component::trie {

const Error kEOF = Error::New("EOF");
const Error kUnexpectedEOF = Error::New("unexpected EOF");

namespace {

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

namespace {

// A node block of the lookup index: flags, prefix size, degree, then the prefix bytes, the
// labels of the node's edges and the offsets of their child blocks (native 32-bit words).
constexpr size_t kFlagsAt = 0, kPrefixSizeAt = 1, kDegreeAt = 2, kHeaderSize = 6;
constexpr char kKey = 1;      // a key ends at the block's node
constexpr char kSpecial = 2;  // the node has a "*" or "+" edge
constexpr size_t kMaxPrefix = 255;

uint32_t LoadU32(const char* at) {
  uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace

struct DomainSet::Block {
  char flags;
  size_t prefix_size, degree;
  const char* prefix;  // followed by the labels, then the child offsets
  const char* labels() const { return prefix + prefix_size; }
  uint32_t Child(size_t x) const { return LoadU32(labels() + degree + 4 * x); }
  // Whether a query that ends on entering the block ends on a key.
  bool EntryIsKey() const { return prefix_size == 0 && (flags & kKey); }
};

DomainSet::Block DomainSet::BlockAt(uint32_t at) const {
  const char* b = index_.data() + at;
  return {b[kFlagsAt], static_cast<unsigned char>(b[kPrefixSizeAt]), LoadU32(b + kDegreeAt),
          b + kHeaderSize};
}

void DomainSet::BuildIndex() {
  // Edge k of the level order leads to node k + 1, whose edges begin after the k-th one bit
  // of the bitmap: at the number of 0 bits before it, and end where the next node's begin.
  // Nodes past the last one bit have no edges; the last node that has some keeps them up to
  // the end of the bitmap. Every range stops at the labels, for vectors that do not fit
  // together.
  const size_t count = labels_.size();
  index_.clear();
  if (count > kMaxLabels) return;  // offsets would not fit 32 bits: the set matches nothing
  const auto clip = [count](size_t zeros) { return std::min(zeros, count); };
  // child_begins[k]: first edge of node k + 1; the root's edges end at [0].
  std::vector<uint32_t> child_begins(count + 1);
  size_t ones = 0;
  for (size_t w = 0; w < label_bitmap_.size() && ones <= count; ++w) {
    for (uint64_t word = label_bitmap_[w]; word != 0 && ones <= count; word &= word - 1) {
      const size_t at = w * 64 + static_cast<size_t>(std::countr_zero(word));
      child_begins[ones] = static_cast<uint32_t>(clip(at - ones));
      ++ones;
    }
  }
  for (size_t k = ones; k <= count; ++k)
    child_begins[k] = static_cast<uint32_t>(clip(label_bitmap_.size() * 64 - ones));
  const auto begin_of = [&](size_t node) -> size_t {
    return node == 0 ? 0 : child_begins[node - 1];
  };
  const auto end_of = [&](size_t node) -> size_t { return child_begins[node]; };

  // Blocks go depth first, a node's first child right after it. A child's edges lie further
  // along the level order than its parent's, so the walk ends even for vectors that do not
  // fit together.
  struct Pending {
    size_t node;  // in the level order
    size_t slot;  // where its block's offset goes
  };
  std::vector<Pending> pending;
  std::string prefix;
  const auto place = [&](size_t node) {
    // Single-edge nodes that end no key and whose edge is no wildcard fold into the prefix.
    prefix.clear();
    while (prefix.size() < kMaxPrefix && !GetBit(leaves_, node) &&
           end_of(node) - begin_of(node) == 1) {
      const char label = labels_[begin_of(node)];
      if (label == '*' || label == '+') break;
      prefix.push_back(label);
      node = begin_of(node) + 1;
    }
    const size_t begin = begin_of(node), degree = end_of(node) - begin;
    const std::string_view labels(labels_.data() + begin, degree);
    char flags = GetBit(leaves_, node) ? kKey : 0;
    if (labels.find_first_of("*+") != std::string_view::npos) flags |= kSpecial;
    const size_t at = index_.size();
    const auto degree32 = static_cast<uint32_t>(degree);
    index_.push_back(flags);
    index_.push_back(static_cast<char>(prefix.size()));
    index_.append(reinterpret_cast<const char*>(&degree32), sizeof degree32);
    index_ += prefix;
    index_ += labels;
    const size_t slots = index_.size();
    index_.append(4 * degree, '\0');
    for (size_t x = degree; x > 0; --x)
      pending.push_back({begin + x, slots + 4 * (x - 1)});
    return static_cast<uint32_t>(at);
  };
  place(0);
  while (!pending.empty()) {
    const Pending child = pending.back();
    pending.pop_back();
    const uint32_t at = place(child.node);
    std::memcpy(index_.data() + child.slot, &at, sizeof at);
  }
  index_.shrink_to_fit();  // grown by doubling; large sets would keep up to half of it unused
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
  if (index_.empty()) return false;

  struct WildcardCursor {
    uint32_t block;  // the block the "*" edge leads to
    size_t index;    // query position where the star label would begin
  };
  std::vector<WildcardCursor> stack;
  // The current block, how much of its prefix the query has followed, and the query position.
  uint32_t at = 0;
  size_t matched = 0, i = 0;

  // Each pass either takes an edge (i grows) or pops a cursor, so the loop ends.
  while (true) {
    const Block block = BlockAt(at);
    while (matched < block.prefix_size && i < n && key_at(i) == block.prefix[matched]) {
      ++matched;
      ++i;
    }
    size_t taken = block.degree;
    if (matched == block.prefix_size) {
      if (i == n) {
        if (block.flags & kKey) return true;
      } else {
        const char c = key_at(i);
        const char* labels = block.labels();
        if (block.flags & kSpecial) {
          // "+" matches whatever is left and every "*" is remembered for a retry, wherever
          // they sort among the labels: a label may begin with a byte below them ("!").
          for (size_t x = 0; x < block.degree; ++x) {
            if (labels[x] == '+') return true;
            if (labels[x] == '*') {
              stack.push_back({block.Child(x), i});
            } else if (labels[x] == c && taken == block.degree) {
              taken = x;
            }
          }
        } else {
          for (size_t x = 0; x < block.degree; ++x) {
            if (labels[x] == c) {
              taken = x;
              break;
            }
          }
        }
      }
    }
    if (taken < block.degree) {
      at = block.Child(taken);
      matched = 0;
      ++i;
      continue;
    }

    // Retry the latest star: it swallows one label of the query, up to the next dot.
    bool resumed = false;
    while (!stack.empty() && !resumed) {
      const WildcardCursor cursor = stack.back();
      stack.pop_back();
      size_t j = cursor.index;
      while (j < n && key_at(j) != '.')
        ++j;
      const Block star = BlockAt(cursor.block);
      if (j == n) {
        if (star.EntryIsKey()) return true;
        continue;
      }
      // Take the star node's "." edge: the first prefix byte, or one of its labels.
      if (star.prefix_size > 0) {
        if (star.prefix[0] == '.') {
          at = cursor.block;
          matched = 1;
          i = j + 1;
          resumed = true;
        }
        continue;
      }
      const char* labels = star.labels();
      for (size_t x = 0; x < star.degree; ++x) {
        if (labels[x] == '.') {
          at = star.Child(x);
          matched = 0;
          i = j + 1;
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
  if (static_cast<uint64_t>(*labels) > DomainSet::kMaxLabels) return kLengthInvalid;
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
