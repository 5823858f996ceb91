#include "rules/common/payload.h"

#include <algorithm>
#include <array>

#include "rules/common/text.h"

namespace tarsel::rules::common {

const Error ErrPayload = Error::New("payloadRule error");

namespace {

// Types whose payload runs from the type keyword to the target, commas included.
constexpr std::array<std::string_view, 7> kWholeRestTypes = {
    "AND", "OR", "NOT", "SUB-RULE", "DOMAIN-REGEX", "PROCESS-NAME-REGEX", "PROCESS-PATH-REGEX",
};

std::string_view TrimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    const size_t comma = line.find(',', from);
    fields.emplace_back(
        TrimBlanks(line.substr(from, comma == std::string_view::npos ? comma : comma - from)));
    if (comma == std::string_view::npos) return fields;
    from = comma + 1;
  }
}

}  // namespace

RulePayload ParseRulePayload(std::string_view line, bool needTarget) {
  std::vector<std::string> fields = SplitFields(line);
  RulePayload out;
  out.type = ToUpper(fields[0]);
  if (fields.size() < 2) return out;

  if (std::find(kWholeRestTypes.begin(), kWholeRestTypes.end(), out.type) !=
      kWholeRestTypes.end()) {
    if (needTarget) {
      out.target = std::move(fields.back());
      fields.pop_back();
    }
    for (size_t i = 1; i < fields.size(); ++i) {
      if (i > 1) out.payload += ',';
      out.payload += fields[i];
    }
    return out;
  }
  if (out.type == "MATCH") {
    out.target = std::move(fields[1]);
    return out;
  }
  out.payload = std::move(fields[1]);
  if (fields.size() < 3) return out;
  const size_t paramsFrom = needTarget ? 3 : 2;
  if (needTarget) out.target = std::move(fields[2]);
  for (size_t i = paramsFrom; i < fields.size(); ++i)
    out.params.push_back(std::move(fields[i]));
  return out;
}

RuleParams ParseParams(const std::vector<std::string>& params) {
  RuleParams out;
  out.isSrc = std::find(params.begin(), params.end(), "src") != params.end();
  out.noResolve =
      out.isSrc || std::find(params.begin(), params.end(), "no-resolve") != params.end();
  return out;
}

}  // namespace tarsel::rules::common
