/*
 * Builds logic rules from parenthesised text and matches connections against them. Each factory
 * creates the object and fills its nested rules through parsePayload, which finds the groups by
 * their parentheses and hands each one to the caller's parse function, so nesting recurses through
 * that function. Matching combines the nested answers and reports the outer rule's adapter, except
 * for SUB-RULE, whose adapter is a list name and whose answer comes from walking that list. The
 * nested rules are set during construction, and the later methods only read that list.
 */
#include "rules/logic/logic.h"

#include <algorithm>

#include "constant/adapter_type.h"

namespace tarsel::rules::logic {
namespace {

using constant::RuleType;

// Deeper parentheses than any hand-written rule needs; the limit keeps a hostile rule set
// from exhausting the stack of the recursive parser and matcher.
constexpr size_t kMaxNesting = 64;

// Positions of one '(' and its ')', both inclusive. Containment is strict at both ends, so a range
// does not contain itself.
struct Range {
  size_t start;
  size_t end;
  bool containRange(const Range& other) const { return start < other.start && end > other.end; }
};

// The pairs of matching parentheses, sorted by their opening position.
Result<std::vector<Range>> format(const std::string& text) {
  std::vector<size_t> stack;
  std::vector<Range> ranges;
  // Parentheses are ASCII, and no byte of a multi-byte UTF-8 character is ASCII, so a byte
  // scan finds the same positions as a scan by characters.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      // Tested before the push, so 64 open parentheses are accepted and the 65th is refused. The
      // payload's own outer pair counts as one.
      if (stack.size() == kMaxNesting) return Error::New("format error is nested too deeply");
      stack.push_back(i);
    } else if (text[i] == ')') {
      if (stack.empty()) return Error::New("missing '('");
      // An inner pair closes first and is recorded before its outer pair, which is why the ranges
      // need sorting afterwards.
      ranges.push_back({stack.back(), i});
      stack.pop_back();
    }
  }
  if (!stack.empty()) return Error::New("format error is missing )");
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  return ranges;
}

// The top-level groups inside the outer pair: sorted by start, an outer group comes before
// the groups inside it, and groups never overlap, so only the last kept group can contain
// the next one.
std::vector<Range> findSubRuleRange(const std::string& text, const std::vector<Range>& ranges) {
  std::vector<Range> kept;
  for (const Range& r : ranges) {
    // For "((DOMAIN,a.example),(NETWORK,UDP))" the ranges are 0-33, 1-18 and 20-32. The first
    // spans the whole text and is dropped; the other two are kept.
    if (r.start == 0 && r.end == text.size() - 1) continue;
    if (!kept.empty() && kept.back().containRange(r)) continue;
    kept.push_back(r);
  }
  return kept;
}

}  // namespace

Error Logic::parsePayload(const std::string& payload, const ParseRuleFunc& parse) {
  // Refusing empty text here also keeps size() - 1 in findSubRuleRange from wrapping around.
  if (payload.empty() || payload.front() != '(' || payload.back() != ')') {
    return Error::New("payload format error");
  }
  auto ranges = format(payload);
  if (!ranges) return ranges.error();
  RuleList rules;
  for (const Range& r : findSubRuleRange(payload, *ranges)) {
    // Strips the group's own parentheses: range 1-18 gives substr(2, 16), "DOMAIN,a.example".
    // Deeper groups stay in the text for the parse function to handle.
    auto rule = payloadToRule(payload.substr(r.start + 1, r.end - r.start - 1), parse);
    if (!rule) return rule.error();
    rules.push_back(std::move(*rule));
  }
  // Assigned only once every group has parsed, so a failure leaves rules_ as it was.
  rules_ = std::move(rules);
  return {};
}

Result<std::shared_ptr<constant::Rule>> Logic::payloadToRule(const std::string& subPayload,
                                                             const ParseRuleFunc& parse) const {
  const common::RulePayload line = common::ParseRulePayload(subPayload, false);
  if (line.type.empty()) return Errorf("[%s] format is error", subPayload);
  if (line.type == "MATCH" || line.type == "SUB-RULE") {
    return Errorf("unsupported rule type [%s] on logic rule", line.type);
  }
  // A nested rule gets an empty target, since the matching code reads only whether it matched. It
  // gets no sub-rule lists either, which a SUB-RULE would need.
  return parse(line.type, line.payload, "", line.params, nullptr);
}

Result<std::shared_ptr<Logic>> NewAND(const std::string& payload, const std::string& adapter,
                                      const ParseRuleFunc& parse) {
  // The constructor is private and open to the friend factories, so std::make_shared could not
  // call it.
  std::shared_ptr<Logic> logic(new Logic(payload, adapter, RuleType::AND));
  if (Error err = logic->parsePayload(payload, parse)) return err;
  return logic;
}

Result<std::shared_ptr<Logic>> NewOR(const std::string& payload, const std::string& adapter,
                                     const ParseRuleFunc& parse) {
  std::shared_ptr<Logic> logic(new Logic(payload, adapter, RuleType::OR));
  if (Error err = logic->parsePayload(payload, parse)) return err;
  return logic;
}

Result<std::shared_ptr<Logic>> NewNOT(const std::string& payload, const std::string& adapter,
                                      const ParseRuleFunc& parse) {
  std::shared_ptr<Logic> logic(new Logic(payload, adapter, RuleType::NOT));
  if (Error err = logic->parsePayload(payload, parse)) return err;
  if (logic->rules_.size() != 1) return Error::New("not rule must contain one rule");
  return logic;
}

Result<std::shared_ptr<Logic>> NewSubRule(const std::string& payload, const std::string& adapter,
                                          const std::shared_ptr<const SubRuleLists>& subRules,
                                          const ParseRuleFunc& parse) {
  std::shared_ptr<Logic> logic(new Logic(payload, adapter, RuleType::SubRules));
  logic->subRules_ = subRules;
  // The added pair stands in for the outer parentheses that parsePayload skips: "(NETWORK,tcp)"
  // becomes "((NETWORK,tcp))". Without it the condition itself would be taken for the outer pair
  // and no rule would be found.
  if (Error err = logic->parsePayload("(" + payload + ")", parse)) return err;
  if (logic->rules_.size() != 1) return Error::New("Sub-Rule rule must contain one rule");
  return logic;
}

bool Logic::MatchCondition(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) {
  return !rules_.empty() && rules_.front()->Match(metadata, helper).first;
}

// Nested rules are asked in written order and only until the answer is settled, so lookups that
// later ones would request are not made. A walk that stops for a destination lookup asks the same
// rule again afterwards, so a call must leave no state behind in the rule.
std::pair<bool, std::string> Logic::Match(constant::Metadata& metadata,
                                          const constant::RuleMatchHelper& helper) {
  switch (ruleType_) {
    case RuleType::AND:
      for (const auto& rule : rules_) {
        if (!rule->Match(metadata, helper).first) return {false, ""};
      }
      // Also reached with no nested rules: an empty AND matches every connection, while an empty
      // OR matches none.
      return {true, adapter_};
    case RuleType::OR:
      for (const auto& rule : rules_) {
        if (rule->Match(metadata, helper).first) return {true, adapter_};
      }
      return {false, ""};
    case RuleType::NOT:
      if (rules_.size() == 1 && !rules_.front()->Match(metadata, helper).first) {
        return {true, adapter_};
      }
      return {false, ""};
    case RuleType::SubRules: {
      if (!MatchCondition(metadata, helper)) return {false, ""};
      // The lock keeps the lists alive until the walk returns. If their owner has already released
      // them, the rule counts as a miss.
      const auto lists = subRules_.lock();
      if (!lists) return {false, ""};
      return matchSubRules(metadata, adapter_, *lists, helper);
    }
    default:
      return {false, ""};
  }
}

std::string Logic::Payload() const {
  if (ruleType_ == RuleType::SubRules) return payload_;
  // payload_ starts as the configured text and is replaced on the first call. Concurrent callers
  // wait in call_once until the new text is complete, and nothing writes it afterwards. SUB-RULE
  // returns earlier and never changes it.
  std::call_once(payloadOnce_, [this] {
    auto show = [](const constant::Rule& rule) {
      return "(" + constant::String(rule.RuleType()) + "," + rule.Payload() + ")";
    };
    if (ruleType_ == RuleType::NOT) {
      // One nested rule gives, for example, "(!(Domain,a.example))".
      payload_ = rules_.size() == 1 ? "(!" + show(*rules_.front()) + ")" : "(!)";
      return;
    }
    const char* joint = ruleType_ == RuleType::AND ? " && " : " || ";
    std::string text = "(";
    for (size_t i = 0; i < rules_.size(); ++i) {
      if (i) text += joint;
      text += show(*rules_[i]);
    }
    payload_ = text + ")";
  });
  return payload_;
}

// Names are gathered in rule order and duplicates are kept. For SUB-RULE this covers its
// condition, not the rules in the list it names.
std::vector<std::string> Logic::ProviderNames() const {
  std::vector<std::string> names;
  for (const auto& rule : rules_) {
    auto nested = rule->ProviderNames();
    names.insert(names.end(), nested.begin(), nested.end());
  }
  return names;
}

namespace {

// `walking` holds the chain of lists from the outermost to the current one, as pointers to the
// keys in `subRules`. Comparing addresses is enough because one map entry always yields the same
// key object.
std::pair<bool, std::string> walk(constant::Metadata& metadata, const std::string& name,
                                  const SubRuleLists& subRules,
                                  const constant::RuleMatchHelper& helper,
                                  std::vector<const std::string*>& walking) {
  const auto list = subRules.find(name);
  if (list == subRules.end()) return {false, ""};
  // The configuration refuses lists that reach themselves; this keeps a cycle that slipped
  // through from recursing without end.
  if (std::find(walking.begin(), walking.end(), &list->first) != walking.end()) {
    return {false, ""};
  }
  // Pushed only after both early returns above, so the exits below must each pop exactly once.
  walking.push_back(&list->first);
  for (const auto& rule : list->second) {
    std::pair<bool, std::string> result;
    auto* nested =
        rule->RuleType() == RuleType::SubRules ? dynamic_cast<Logic*>(rule.get()) : nullptr;
    if (nested != nullptr) {
      // Test only the condition here, so that the nested list is walked once.
      if (!nested->MatchCondition(metadata, helper)) continue;
      // Calling Match on the nested rule instead would start a new, empty `walking`, and the cycle
      // check would no longer see the lists already entered.
      result = walk(metadata, nested->Adapter(), subRules, helper, walking);
    } else {
      result = rule->Match(metadata, helper);
      if (!result.first) continue;
    }
    // A nested list that found nothing arrives with first false, skips this test and is returned
    // below, so later rules of this list are not asked. CheckPassRule may be unset and is tested
    // before the call.
    if (result.first && (result.second == "PASS-RULE" ||
                         (helper.CheckPassRule && helper.CheckPassRule(result.second)))) {
      continue;
    }
    walking.pop_back();
    return result;
  }
  walking.pop_back();
  return {false, ""};
}

}  // namespace

std::pair<bool, std::string> matchSubRules(constant::Metadata& metadata, const std::string& name,
                                           const SubRuleLists& subRules,
                                           const constant::RuleMatchHelper& helper) {
  std::vector<const std::string*> walking;
  return walk(metadata, name, subRules, helper, walking);
}

}  // namespace tarsel::rules::logic
