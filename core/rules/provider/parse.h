#pragma once
// One "rule-providers" entry to a rule provider.
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/structure/value.h"
#include "component/resource/fetcher.h"
#include "constant/provider/provider.h"
#include "rules/common/payload.h"

namespace tarsel::rules::provider {

// "type" file, http or inline; "behavior" domain, ipcidr or classical; "format" yaml (the
// default), text or trs. A file path (and a configured http path) must be safe; an http
// provider without "path" keeps its copy at <home>/rules/<md5 of the url>. Classical
// providers build their rules with `parser`; updated providers are announced to `tunnel`
// (may be null). `make_bundle` turns "path-in-bundle" into the opener of that bundle entry
// (may be null: no bundle).
using BundleOpenerMaker =
    std::function<component::resource::BundleOpener(const std::string& path_in_bundle)>;
Result<std::shared_ptr<constant::provider::RuleProvider>> ParseRuleProvider(
    const std::string& name, const tarsel::common::structure::Value& entry,
    const common::ParseRuleFunc& parser, std::shared_ptr<constant::provider::Tunnel> tunnel,
    const BundleOpenerMaker& make_bundle = nullptr);

}  // namespace tarsel::rules::provider
