#pragma once
// The one validation and splitting rule for domain patterns, shared by the domain trie and
// the domain set so that both accept the same pattern language:
//   example.com      exactly that name
//   *.example.com    any single label in the star's place (a star is a whole label)
//   .example.com     every name below example.com, not example.com itself
//   +.example.com    example.com and every name below it
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::trie {

// Every validation failure wraps this error: "invalid domain \"<pattern>\": <reason>".
extern const Error kInvalidDomain;

// The labels of a pattern, first label first, lower-cased with full Unicode case mapping.
// The first label may be empty (the leading-dot form).
Result<std::vector<std::string>> ValidAndSplitDomain(std::string_view domain);

namespace detail {
// The text reversed code point by code point, so multi-byte characters stay intact.
std::string ReverseByCodePoint(std::string_view text);
}  // namespace detail

}  // namespace tarsel::component::trie
