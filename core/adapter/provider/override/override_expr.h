#pragma once
// OverrideExpr: one compiled override expression of a provider's "override-expr" list. It is
// compiled when the configuration is decoded (a malformed text fails the provider's
// configuration) and keeps its source text exactly as written.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/structure/value.h"

namespace tarsel::adapter::provider::override {

class Statement;

class OverrideExpr {
 public:
  static constexpr std::string_view kTypeName = "OverrideExpr";

  OverrideExpr();
  ~OverrideExpr();
  OverrideExpr(const OverrideExpr&);
  OverrideExpr& operator=(const OverrideExpr&);

  // The decoder's text hook: compiles `text`; on failure the receiver stays as it was.
  Error UnmarshalText(std::string_view text);
  std::string MarshalText() const { return source_; }
  const std::string& String() const { return source_; }

  // Runs the statements in order on `entry` (a mapping), each seeing what the earlier ones
  // wrote; the first error ends it and is returned unchanged. Changes stay after an error.
  Error Apply(common::structure::Value& entry) const;

 private:
  friend Result<OverrideExpr> NewOverrideExpr(std::string_view text);
  std::string source_;
  std::shared_ptr<const std::vector<std::unique_ptr<const Statement>>> statements_;
};

// Lexes and parses `text`; errors of either step are returned as they are.
Result<OverrideExpr> NewOverrideExpr(std::string_view text);

}  // namespace tarsel::adapter::provider::override
