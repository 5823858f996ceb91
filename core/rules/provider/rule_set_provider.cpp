/*
 * Builds and runs the two kinds of provider. For a fetched one, NewRuleSetProvider gives the
 * fetcher two callbacks: the first parses content into a new strategy, the second stores it in a
 * slot shared with the provider and then notifies the tunnel. Initial, Update and SideUpdate drive
 * the fetcher and reduce its result to an error, while Match and Count read the slot. An inline
 * provider parses its payload once, in the constructor.
 */
#include "rules/provider/rule_set_provider.h"

#include <nlohmann/json.hpp>

#include "common/strfmt/rfc3339.h"
#include "rules/provider/rules_parse.h"

namespace tarsel::rules::provider {

std::string RuleProviderJSON(const std::string& name, RuleBehavior behavior,
                             const std::string& format, int count,
                             constant::provider::VehicleType vehicle, SystemTime updated_at,
                             const std::vector<std::string>* payload) {
  // Keeps insertion order, so the keys appear in the output as they are added here.
  nlohmann::ordered_json out;
  out["behavior"] = constant::provider::String(behavior);
  out["format"] = format;
  out["name"] = name;
  out["ruleCount"] = count;
  out["type"] = constant::provider::String(constant::provider::ProviderType::Rule);
  out["vehicleType"] = constant::provider::String(vehicle);
  out["updatedAt"] = FormatRFC3339NanoOrZeroTime(updated_at);
  // The key is left out altogether for a null or an empty list.
  if (payload != nullptr && !payload->empty()) out["payload"] = *payload;
  return out.dump();
}

std::shared_ptr<RuleSetProvider> NewRuleSetProvider(
    std::string name, RuleBehavior behavior, RuleFormat format, std::chrono::seconds interval,
    std::shared_ptr<constant::provider::Vehicle> vehicle, common::ParseRuleFunc parser,
    const std::vector<std::string>& payload, std::shared_ptr<constant::provider::Tunnel> tunnel,
    component::resource::BundleOpener bundle) {
  StrategyPtr initial = NewStrategy(behavior, parser);
  if (!payload.empty()) initial = RulesParseInline(payload, initial);
  auto slot = std::make_shared<StrategySlot>(std::move(initial));
  // The private constructor rules out make_shared. The fetcher is attached further down, because
  // its callback needs a weak pointer to a provider that already exists.
  std::shared_ptr<RuleSetProvider> provider(new RuleSetProvider(behavior, format, slot));
  // A shared pointer would close a cycle from provider to fetcher to callback and back, and the
  // provider would never be destroyed.
  std::weak_ptr<RuleSetProvider> weak = provider;
  auto parse = [behavior, format, parser](const std::string& content) -> Result<StrategyPtr> {
    // Parsing into a new strategy means that a load failing halfway leaves the one in force
    // untouched.
    return RulesParse(content, NewStrategy(behavior, parser), format);
  };
  auto on_update = [slot, weak, tunnel](const StrategyPtr& strategy) {
    // Stored before the event goes out, so a subscriber that queries the provider at once sees the
    // new rules.
    slot->Store(strategy);
    if (!tunnel) return;
    if (auto self = weak.lock()) tunnel->RuleUpdateCallback().Emit(self);
  };
  provider->fetcher_ = std::make_shared<RuleSetProvider::Fetcher>(
      std::move(name), interval, std::move(vehicle), std::move(parse), std::move(on_update));
  if (bundle) provider->fetcher_->SetBundle(std::move(bundle));
  return provider;
}

RuleSetProvider::~RuleSetProvider() {
  Close();
}

void RuleSetProvider::Close() {
  // Null when creating the fetcher threw and the half-built provider is being destroyed.
  if (fetcher_) fetcher_->Close();
}

constant::Task<Error> RuleSetProvider::Initial() {
  Result<std::optional<StrategyPtr>> first = co_await fetcher_->Initial();
  co_return first.ok() ? Error{} : first.error();
}

constant::Task<Error> RuleSetProvider::Update() {
  Result<Fetcher::Loaded> loaded = co_await fetcher_->Update();
  co_return loaded.ok() ? Error{} : loaded.error();
}

Error RuleSetProvider::SideUpdate(const std::string& content) {
  Result<Fetcher::Loaded> loaded = fetcher_->SideUpdate(content);
  return loaded.ok() ? Error{} : loaded.error();
}

int RuleSetProvider::Count() const {
  StrategyPtr s = slot_->Load();
  return s ? s->Count() : 0;
}

bool RuleSetProvider::Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) {
  StrategyPtr s = slot_->Load();
  return s && s->Match(metadata, helper);
}

std::string RuleSetProvider::MarshalJSON() const {
  return RuleProviderJSON(Name(), behavior_, constant::provider::String(format_), Count(),
                          VehicleType(), UpdatedAt(), nullptr);
}

InlineProvider::InlineProvider(std::string name, RuleBehavior behavior,
                               std::vector<std::string> payload,
                               const common::ParseRuleFunc& parser)
    : name_(std::move(name)),
      behavior_(behavior),
      payload_(std::move(payload)),
      strategy_(RulesParseInline(payload_, NewStrategy(behavior, parser))),
      update_at_(std::chrono::system_clock::now()) {}

constant::Task<Error> InlineProvider::Initial() {
  co_return Error{};
}

constant::Task<Error> InlineProvider::Update() {
  // Guards update_at_ alone; the other data is const, so Match takes no lock. Nothing is awaited
  // while it is held.
  std::lock_guard lock(mu_);
  update_at_ = std::chrono::system_clock::now();
  co_return Error{};
}

bool InlineProvider::Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) {
  return strategy_ && strategy_->Match(metadata, helper);
}

SystemTime InlineProvider::UpdatedAt() const {
  std::lock_guard lock(mu_);
  return update_at_;
}

std::string InlineProvider::MarshalJSON() const {
  return RuleProviderJSON(name_, behavior_, "", Count(), VehicleType(), UpdatedAt(), &payload_);
}

}  // namespace tarsel::rules::provider
