#pragma once
// Rule providers: fetched ones ("file" and "http": a Fetcher over a vehicle fills a fresh
// strategy on every load) and inline ones (a fixed list from the configuration). The strategy
// is published by one atomic replacement and never changed afterwards, so matching takes no
// lock and a running match finishes on the strategy it started with.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/resource/fetcher.h"
#include "constant/provider/provider.h"
#include "rules/common/payload.h"
#include "rules/provider/strategy.h"

namespace tarsel::rules::provider {

using SystemTime = std::chrono::system_clock::time_point;
using constant::provider::RuleFormat;

// The strategy in force, shared by a provider and its fetcher's callbacks.
class StrategySlot {
 public:
  explicit StrategySlot(StrategyPtr initial) : strategy_(std::move(initial)) {}
  StrategyPtr Load() const { return std::atomic_load(&strategy_); }
  void Store(StrategyPtr s) { std::atomic_store(&strategy_, std::move(s)); }

 private:
  StrategyPtr strategy_;
};

// The JSON form of either kind: behavior, format, name, ruleCount, type, vehicleType,
// updatedAt and, for inline providers with one, payload.
std::string RuleProviderJSON(const std::string& name, RuleBehavior behavior,
                             const std::string& format, int count,
                             constant::provider::VehicleType vehicle, SystemTime updated_at,
                             const std::vector<std::string>* payload);

class RuleSetProvider final : public constant::provider::RuleProvider,
                              public std::enable_shared_from_this<RuleSetProvider> {
 public:
  using Fetcher = component::resource::Fetcher<StrategyPtr>;

  ~RuleSetProvider() override;

  constant::Task<Error> Initial() override;
  std::string Name() const override { return fetcher_->Name(); }
  constant::provider::ProviderType Type() const override {
    return constant::provider::ProviderType::Rule;
  }
  constant::Task<Error> Update() override;
  constant::provider::VehicleType VehicleType() const override { return fetcher_->Type(); }
  RuleBehavior Behavior() const override { return behavior_; }
  int Count() const override;
  bool Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) override;
  std::shared_ptr<void> Strategy() const override { return slot_->Load(); }

  RuleFormat Format() const { return format_; }
  SystemTime UpdatedAt() const { return fetcher_->UpdatedAt(); }
  std::string Path() const { return fetcher_->GetVehicle()->Path(); }
  const std::shared_ptr<constant::provider::Vehicle>& Vehicle() const {
    return fetcher_->GetVehicle();
  }
  // Loads content handed in from outside as if it had been fetched.
  Error SideUpdate(const std::string& content);
  std::string MarshalJSON() const;
  // Stops refreshing; also done when the provider is destroyed.
  void Close();

 private:
  friend std::shared_ptr<RuleSetProvider> NewRuleSetProvider(
      std::string name, RuleBehavior behavior, RuleFormat format, std::chrono::seconds interval,
      std::shared_ptr<constant::provider::Vehicle> vehicle, common::ParseRuleFunc parser,
      const std::vector<std::string>& payload, std::shared_ptr<constant::provider::Tunnel> tunnel,
      component::resource::BundleOpener bundle);

  RuleSetProvider(RuleBehavior behavior, RuleFormat format, std::shared_ptr<StrategySlot> slot)
      : behavior_(behavior), format_(format), slot_(std::move(slot)) {}

  const RuleBehavior behavior_;
  const RuleFormat format_;
  const std::shared_ptr<StrategySlot> slot_;
  std::shared_ptr<Fetcher> fetcher_;
};

// Starts with a fresh strategy for the behaviour, filled from `payload` when it is not empty.
// Each load fills another fresh one; a success replaces the strategy and tells the tunnel's
// rule-update subscribers (none when `tunnel` is null). `bundle`, when set, seeds a provider
// whose local copy is missing or unusable before anything is downloaded.
std::shared_ptr<RuleSetProvider> NewRuleSetProvider(
    std::string name, RuleBehavior behavior, RuleFormat format, std::chrono::seconds interval,
    std::shared_ptr<constant::provider::Vehicle> vehicle, common::ParseRuleFunc parser,
    const std::vector<std::string>& payload, std::shared_ptr<constant::provider::Tunnel> tunnel,
    component::resource::BundleOpener bundle = nullptr);

class InlineProvider final : public constant::provider::RuleProvider {
 public:
  InlineProvider(std::string name, RuleBehavior behavior, std::vector<std::string> payload,
                 const common::ParseRuleFunc& parser);

  constant::Task<Error> Initial() override;
  std::string Name() const override { return name_; }
  constant::provider::ProviderType Type() const override {
    return constant::provider::ProviderType::Rule;
  }
  // Only stamps the update time: the content never changes.
  constant::Task<Error> Update() override;
  constant::provider::VehicleType VehicleType() const override {
    return constant::provider::VehicleType::Inline;
  }
  RuleBehavior Behavior() const override { return behavior_; }
  int Count() const override { return strategy_ ? strategy_->Count() : 0; }
  bool Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) override;
  std::shared_ptr<void> Strategy() const override { return strategy_; }

  SystemTime UpdatedAt() const;
  std::string MarshalJSON() const;

 private:
  const std::string name_;
  const RuleBehavior behavior_;
  const std::vector<std::string> payload_;
  const StrategyPtr strategy_;
  mutable std::mutex mu_;
  SystemTime update_at_;
};

}  // namespace tarsel::rules::provider
