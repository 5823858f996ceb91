#pragma once
// Writes TRS rule-set files for tests: the header, an extra block and the binary form of a
// domain set or IP range set, compressed with zstd. The engine itself only reads this format.
#include <cstdint>
#include <string>
#include <vector>

#include <zstd.h>

#include "component/cidr/ip_cidr_set.h"
#include "component/trie/domain_set.h"

namespace tarsel::rules::provider::testing {

inline std::string BigEndian64(uint64_t v) {
  std::string s;
  for (int i = 7; i >= 0; --i)
    s.push_back(static_cast<char>(v >> (i * 8)));
  return s;
}

inline std::string DomainSetBinary(const component::trie::DomainSet& set) {
  std::string out(1, '\x01');
  out += BigEndian64(set.leaves().size());
  for (uint64_t w : set.leaves())
    out += BigEndian64(w);
  out += BigEndian64(set.label_bitmap().size());
  for (uint64_t w : set.label_bitmap())
    out += BigEndian64(w);
  out += BigEndian64(set.labels().size());
  out += set.labels();
  return out;
}

inline std::string Address16(const component::cidr::IpKey& k) {
  if (k.family == 4) {
    return std::string(10, '\0') + std::string(2, '\xff') + BigEndian64(k.lo).substr(4);
  }
  return BigEndian64(k.hi) + BigEndian64(k.lo);
}

inline std::string IpCidrSetBinary(const component::cidr::IpCidrSet& set) {
  std::string out(1, '\x01');
  out += BigEndian64(set.Ranges().size());
  for (const auto& r : set.Ranges())
    out += Address16(r.from) + Address16(r.to);
  return out;
}

inline std::string Zstd(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// The decompressed TRS bytes: magic, behaviour byte, count, extra length and block, body.
inline std::string TrsRaw(uint8_t behavior, int64_t count, const std::string& body,
                          const std::string& extra = "", const std::string& magic = "TRS\x01") {
  std::string out = magic;
  out.push_back(static_cast<char>(behavior));
  out += BigEndian64(static_cast<uint64_t>(count));
  out += BigEndian64(extra.size());
  out += extra;
  out += body;
  return out;
}

}  // namespace tarsel::rules::provider::testing
