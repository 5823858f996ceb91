// Rule lines and logic payloads from arbitrary bytes: parsing either builds a rule that can be
// shown and matched, or fails with an error; it never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rules/common/payload.h"
#include "rules/logic/logic.h"
#include "rules/parser.h"

using namespace tarsel;

namespace {

void Exercise(const std::shared_ptr<constant::Rule>& rule) {
  (void)rule->Payload();
  (void)rule->ProviderNames();
  (void)constant::String(rule->RuleType());
  constant::Metadata m;
  m.Host = "a.example";
  m.SniffHost = "b.example";
  m.NetWork = constant::UDP;
  m.DstPort = 443;
  m.Process = "curl";
  m.ProcessPath = "/usr/bin/curl";
  m.InUser = "alice";
  constant::RuleMatchHelper helper;
  helper.ResolveIP = [&m] { m.DstIP = boost::asio::ip::make_address("10.1.2.3"); };
  helper.FindProcess = [] {};
  helper.CheckPassRule = [](const std::string& name) { return name == "pass"; };
  (void)rule->Match(m, helper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool needTarget = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto lists = std::make_shared<rules::common::SubRuleLists>();
  const auto parts = rules::common::ParseRulePayload(text, needTarget);
  auto rule = rules::ParseRule(parts.type, parts.payload, parts.target, parts.params, lists);
  if (rule) {
    // A sub-rule list that names itself, to walk a cycle too.
    (*lists)[parts.target].push_back(*rule);
    Exercise(*rule);
  }

  auto logic = rules::logic::NewOR(text, "X", rules::ParseRule);
  if (logic) Exercise(*logic);
  return 0;
}
