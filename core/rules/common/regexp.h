#pragma once
// The regular expressions of rules: written in .NET syntax, run by PCRE2, which reads the
// same Perl-style language (lookarounds, backreferences, named and atomic groups, inline
// options). Constructs only .NET has are refused when the pattern is compiled:
//   - balancing groups "(?<open-close>...)",
//   - lookbehinds of unbounded length ("(?<=a+)"),
//   - Unicode block names "\p{IsGreek}".
// Character class subtraction "[a-z-[aeiou]]" is not refused: PCRE2 reads "-[" literally.
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::rules::common {

class Regexp {
 public:
  // Case-insensitive, Unicode-aware; a compile error carries PCRE2's message and offset.
  static Result<std::shared_ptr<const Regexp>> Compile(std::string_view pattern);
  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // True when the expression matches somewhere in `text`; an error while matching (a
  // backtracking limit, for one) counts as no match. Safe from many threads at once.
  bool MatchString(std::string_view text) const;
  // The pattern as written.
  const std::string& String() const { return pattern_; }

 private:
  struct Code;
  Regexp(std::string pattern, std::unique_ptr<Code> code);

  std::string pattern_;
  std::unique_ptr<Code> code_;
};

}  // namespace tarsel::rules::common
