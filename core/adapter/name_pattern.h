#pragma once
// NamePattern: a group or health-check filter over proxy names, in .NET regular-expression
// syntax with no options (case-sensitive), matching anywhere in the name. PCRE2 reads the
// same Perl-style language.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::adapter {

class NamePattern {
 public:
  static Result<std::shared_ptr<const NamePattern>> Compile(std::string_view pattern);
  ~NamePattern();
  NamePattern(const NamePattern&) = delete;
  NamePattern& operator=(const NamePattern&) = delete;

  bool Match(std::string_view name) const;
  const std::string& String() const { return pattern_; }

 private:
  struct Code;
  NamePattern(std::string pattern, std::unique_ptr<Code> code);
  std::string pattern_;
  std::unique_ptr<Code> code_;
};

using NamePatterns = std::vector<std::shared_ptr<const NamePattern>>;

// Splits `text` at every backquote and compiles each piece; "" gives none.
Result<NamePatterns> CompileNamePatterns(std::string_view text);

// The engine's one default delay-test URL: groups and health checks that name none use it,
// the select group reports it as no URL, and the bridge's delay tests start from it.
inline constexpr const char* kDefaultTestURL = "https://www.gstatic.com/generate_204";

}  // namespace tarsel::adapter
