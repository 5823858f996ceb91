/*
 * Checks a domain pattern, lower-cases it and cuts it at its dots into labels. ValidAndSplitDomain
 * first tests the two ends of the text, then splits a lowered copy, then applies the wildcard
 * rules label by label. The first broken rule ends the work with an error that quotes the pattern
 * as it was given. ReverseByCodePoint is separate from this path: the domain set uses it to turn
 * joined labels into keys.
 */
#include "component/trie/domain.h"

#include "common/unicode/lower.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace tarsel::component::trie {

const Error kInvalidDomain = Error::New("invalid domain");

namespace detail {

std::string ReverseByCodePoint(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t end = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (end > 0) {
    int32_t start = end;
    UChar32 c;
    // Moves start back over one code point. Ill-formed bytes are stepped over and copied too, so
    // the output keeps the input's length: "aü" (61 C3 BC) becomes C3 BC 61.
    U8_PREV(s, 0, start, c);
    (void)c;
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    end = start;
  }
  return out;
}

}  // namespace detail

namespace {

bool FirstIsSpace(std::string_view s) {
  int32_t i = 0;
  UChar32 c;
  // Needs at least one byte to read, so the caller must rule out empty text first. Ill-formed
  // UTF-8 gives a negative c, which does not count as space.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_isUWhiteSpace(c);
}

bool LastIsSpace(std::string_view s) {
  int32_t i = static_cast<int32_t>(s.size());
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
  return c >= 0 && u_isUWhiteSpace(c);
}

Error Invalid(std::string_view domain, const std::string& reason) {
  return Errorf("%w %q: %s", kInvalidDomain, domain, reason);
}

}  // namespace

Result<std::vector<std::string>> ValidAndSplitDomain(std::string_view domain) {
  if (domain.empty()) return Invalid(domain, "domain is empty");
  if (domain.back() == '.') return Invalid(domain, "trailing dot is not allowed");
  if (FirstIsSpace(domain)) return Invalid(domain, "leading whitespace is not allowed");
  if (LastIsSpace(domain)) return Invalid(domain, "trailing whitespace is not allowed");

  const std::string lower = ::tarsel::common::unicode::ToLower(domain);
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    size_t dot = lower.find('.', start);
    labels.push_back(lower.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Starts at the second label because a leading dot is legal: "a..b" gives "a", "", "b" and fails
  // with "label 2 is empty".
  for (size_t i = 1; i < labels.size(); ++i) {
    if (labels[i].empty()) return Invalid(domain, Sprintf("label %d is empty", i + 1));
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i];
    const size_t n = i + 1;
    if (label.find('+') != std::string::npos) {
      // "a+.b" fails here, "a.+" on its position, and a lone "+" on the missing label after it. A
      // star has only the whole-label rule, so "a.*.b" passes.
      if (label != "+") {
        return Invalid(domain, Sprintf("%q wildcard must occupy the entire label %d", "+", n));
      }
      if (i != 0)
        return Invalid(domain, Sprintf("%q wildcard is only allowed in the first label", "+"));
      if (labels.size() == 1) {
        return Invalid(domain, Sprintf("%q wildcard must be followed by another label", "+"));
      }
    }
    if (label.find('*') != std::string::npos && label != "*") {
      return Invalid(domain, Sprintf("%q wildcard must occupy the entire label %d", "*", n));
    }
  }
  return labels;
}

}  // namespace tarsel::component::trie
