#include "rules/common/regexp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tarsel::rules::common {

struct Regexp::Code {
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  pcre2_code* code;
};

namespace {

// One match-data block per thread: a match only needs to know whether it matched.
struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

Result<std::shared_ptr<const Regexp>> Regexp::Compile(std::string_view pattern) {
  // .NET matching is Unicode-aware (\w, \d and case folding cover all scripts) and allows
  // duplicate group names; ill-formed UTF-8 in a host name simply cannot match.
  const uint32_t options =
      PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_DUPNAMES | PCRE2_MATCH_INVALID_UTF;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &errorCode, &errorOffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof(message));
    return Errorf("error parsing regexp: %s at offset %d: `%s`",
                  reinterpret_cast<const char*>(message), errorOffset, pattern);
  }
  // The JIT is only a speed-up: without it pcre2_match interprets the pattern.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return std::shared_ptr<const Regexp>(
      new Regexp(std::string(pattern), std::make_unique<Code>(code)));
}

Regexp::Regexp(std::string pattern, std::unique_ptr<Code> code)
    : pattern_(std::move(pattern)), code_(std::move(code)) {}

Regexp::~Regexp() = default;

bool Regexp::MatchString(std::string_view text) const {
  thread_local MatchData match;
  if (match.data == nullptr) return false;
  const char* subject = text.empty() ? "" : text.data();
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0,
                             match.data, nullptr);
  // 0 means "matched, but the ovector was too small for the groups": still a match.
  return rc >= 0;
}

}  // namespace tarsel::rules::common
