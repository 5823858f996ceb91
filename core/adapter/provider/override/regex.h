#pragma once
// Regular expressions of the functions `test` and `sub`: RE2 syntax on the RE2 library (Perl
// mode: case-sensitive, ^ and $ at the ends of the text, the dot stops at line breaks).
#include <memory>
#include <string>
#include <string_view>

#include "adapter/provider/override/limits.h"
#include "common/errors/result.h"

namespace re2 {
class RE2;
}

namespace tarsel::adapter::provider::override {

class CompiledRegex {
 public:
  // Never null; a pattern that does not compile keeps its error ("invalid regular
  // expression: ..."), returned by every use.
  static std::shared_ptr<const CompiledRegex> Compile(std::string_view pattern);
  ~CompiledRegex();
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  const Error& error() const { return error_; }
  // Whether the expression matches anywhere in `text`.
  bool Test(std::string_view text) const;
  // Every non-overlapping match, left to right, replaced by `replacement`, where "$$" is a
  // dollar sign and "$1", "$name", "${1}" and "${name}" stand for a group's text (empty when
  // there is no such group or it took no part); a "$" that starts no reference stays.
  Result<std::string> ReplaceAll(std::string_view text, std::string_view replacement,
                                 Budget& budget) const;

 private:
  CompiledRegex() = default;
  std::unique_ptr<re2::RE2> re_;
  Error error_;
};

}  // namespace tarsel::adapter::provider::override
