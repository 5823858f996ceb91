#include "rules/common/name_list.h"

#include <algorithm>

#include "rules/common/text.h"

namespace tarsel::rules::common {

std::pair<bool, std::string> NameList::Match(constant::Metadata& metadata,
                                             const constant::RuleMatchHelper&) {
  const std::string* value = &metadata.InUser;
  if (ruleType_ == constant::RuleType::InName) value = &metadata.InName;
  if (ruleType_ == constant::RuleType::RematchName) value = &metadata.RematchName;
  return {std::find(names_.begin(), names_.end(), *value) != names_.end(), Adapter()};
}

Result<std::vector<std::string>> SplitNames(const std::string& payload, const char* emptyError) {
  std::vector<std::string> names;
  size_t from = 0;
  for (;;) {
    const size_t slash = payload.find('/', from);
    const std::string_view item = TrimSpace(
        std::string_view(payload).substr(from, slash == std::string::npos ? slash : slash - from));
    if (item.empty()) return Error::New(emptyError);
    names.emplace_back(item);
    if (slash == std::string::npos) return names;
    from = slash + 1;
  }
}

namespace {

Result<std::shared_ptr<NameList>> NewNameList(constant::RuleType ruleType,
                                              const std::string& payload,
                                              const std::string& adapter, const char* emptyError) {
  auto names = SplitNames(payload, emptyError);
  if (!names) return names.error();
  return std::make_shared<NameList>(ruleType, std::move(*names), adapter, payload);
}

}  // namespace

Result<std::shared_ptr<NameList>> NewInUser(const std::string& payload,
                                            const std::string& adapter) {
  return NewNameList(constant::RuleType::InUser, payload, adapter, "in user couldn't be empty");
}

Result<std::shared_ptr<NameList>> NewInName(const std::string& payload,
                                            const std::string& adapter) {
  return NewNameList(constant::RuleType::InName, payload, adapter, "in name couldn't be empty");
}

Result<std::shared_ptr<NameList>> NewRematchName(const std::string& payload,
                                                 const std::string& adapter) {
  return NewNameList(constant::RuleType::RematchName, payload, adapter,
                     "rematch name couldn't be empty");
}

}  // namespace tarsel::rules::common
