#define PCRE2_CODE_UNIT_WIDTH 8
#include "adapter/name_pattern.h"

#include <pcre2.h>

#include "common/errors/errors.h"

namespace tarsel::adapter {

struct NamePattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

NamePattern::NamePattern(std::string pattern, std::unique_ptr<Code> code)
    : pattern_(std::move(pattern)), code_(std::move(code)) {}
NamePattern::~NamePattern() = default;

Result<std::shared_ptr<const NamePattern>> NamePattern::Compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return Errorf("invalid pattern %q at offset %d: %s", std::string(pattern),
                  static_cast<int64_t>(offset), std::string(reinterpret_cast<char*>(message)));
  }
  auto holder = std::make_unique<Code>();
  holder->code = code;
  return std::shared_ptr<const NamePattern>(
      new NamePattern(std::string(pattern), std::move(holder)));
}

bool NamePattern::Match(std::string_view name) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                             0, data, nullptr);
  pcre2_match_data_free(data);
  return rc >= 0;
}

Result<NamePatterns> CompileNamePatterns(std::string_view text) {
  NamePatterns out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t tick = text.find('`', start);
    auto piece = text.substr(start, tick == std::string_view::npos ? text.npos : tick - start);
    auto compiled = NamePattern::Compile(piece);
    if (!compiled.ok()) return compiled.error();
    out.push_back(std::move(compiled).value());
    if (tick == std::string_view::npos) break;
    start = tick + 1;
  }
  return out;
}

}  // namespace tarsel::adapter
