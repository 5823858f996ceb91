#pragma once
// Rename rules of the override section: a .NET regular expression (read by PCRE2, which reads
// the same Perl-style language) and a .NET substitution text.
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::adapter::provider::override {

class NamePattern {
 public:
  static constexpr std::string_view kTypeName = "NamePattern";

  // Compiles `text`; an invalid pattern fails the decoding of the section.
  Error UnmarshalText(std::string_view text);
  const std::string& String() const { return source_; }
  bool compiled() const { return code_ != nullptr; }

  // Every match (scanning from the start; after an empty match the scan moves on by one
  // character) replaced by the expansion of `substitution`: "$1" or "${1}" a numbered group,
  // "${name}" a named group, "$$" a dollar sign, "$&" the match, "$`" and "$'" the text before
  // and after it, "$+" the last group, "$_" the whole name. A reference to no group is copied
  // literally. Fails when the name cannot be matched (bytes that are not UTF-8, the match
  // limit).
  Result<std::string> ReplaceAll(std::string_view name, std::string_view substitution) const;

 private:
  struct Code;
  std::string source_;
  std::shared_ptr<const Code> code_;
};

}  // namespace tarsel::adapter::provider::override
