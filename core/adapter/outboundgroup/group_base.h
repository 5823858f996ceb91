#pragma once
// GroupBase: what every proxy group shares. It draws the members from the group's providers
// (filtered and cached until a provider's version changes), tests all members at once, and
// counts failed dials so that a burst of failures triggers an early health check.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/name_pattern.h"
#include "common/utils/ranges.h"
#include "constant/adapters.h"
#include "constant/provider/provider.h"

namespace tarsel::adapter::outboundgroup {

using ProviderPtr = std::shared_ptr<constant::provider::ProxyProvider>;
using ProxyPtr = std::shared_ptr<constant::Proxy>;
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct GroupBaseOption {
  std::string Name;
  constant::AdapterType Type = constant::AdapterType::Selector;
  bool Hidden = false;
  std::string Icon;
  std::string Filter;         // patterns joined by backquotes
  std::string ExcludeFilter;  // the same
  std::string ExcludeType;    // adapter type names joined by "|"
  int TestTimeout = 0;        // ms; 0 means 5000
  int MaxFailedTimes = 0;     // 0 means 5
  ProxyPtr EmptyFallback;
  std::vector<ProviderPtr> Providers;
  // The clock of the failure window and of the url-test group's cached choice; empty means the
  // steady clock.
  SteadyNow Now;
  // Settings every kind of group has; each constructor fills them from its own arguments.
  bool DisableUDP = false;
  std::string TestUrl;
  std::string ExpectedStatus = "*";  // status ranges that count as success for TestUrl
};

// The settings url-test and fallback groups take beside the common ones.
struct AutoGroupOption {
  bool DisableUDP = false;
  std::string TestUrl;
  std::string ExpectedStatus = "*";
};

class GroupBase : public constant::ProxyAdapter, public std::enable_shared_from_this<GroupBase> {
 public:
  // Fails when a filter piece does not compile.
  static Error Init(GroupBase& group, GroupBaseOption option);

  // --- the adapter part of a group: no server, no dial options ---
  std::string Addr() const override { return ""; }
  Error Close() override { return {}; }
  std::string Name() const override { return name_; }
  constant::ProxyInfo ProxyInfo() const override { return {}; }
  bool SupportUOT() const override { return false; }
  constant::AdapterType Type() const override { return type_; }

  bool Hidden() const { return hidden_; }
  const std::string& Icon() const { return icon_; }
  const std::vector<ProviderPtr>& Providers() const { return providers_; }
  const ProxyPtr& EmptyFallback() const { return empty_fallback_; }
  void Touch();
  std::vector<ProxyPtr> GetProxies(bool touch);
  // The name of the member in use.
  virtual std::string Now() { return MemberInUse(false)->Name(); }

  // The member for a connection: the member in use (the load-balance group chooses per
  // destination). IsL3Protocol and ListenPacketContext go through it.
  std::shared_ptr<constant::Proxy> Unwrap(const constant::Metadata& metadata, bool touch) override;
  bool IsL3Protocol(const constant::Metadata& metadata) const override;
  // False when UDP is disabled for the group.
  bool SupportUDP() const override;
  // Packet errors are not counted here; the url-test group counts them itself.
  constant::Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;

  // Tests every member at once: member name to delay; "get delay: all proxies timeout" when
  // none answered.
  constant::Task<Result<std::map<std::string, uint16_t>>> GroupURLTest(
      context::ContextPtr ctx, std::string url, common::utils::IntRanges<uint16_t> expected);

  // Counts a failed dial of a member of `adapter_type`; may run `check` in a task of its own.
  void OnDialFailed(constant::AdapterType adapter_type, const Error& err,
                    std::function<void()> check);
  void OnDialSuccess();
  // The failure-triggered health check: every provider at once, one check at a time.
  void HealthCheck();
  // What a burst of failed dials runs; the url-test group also forgets its cached choice.
  virtual void FailureCheck() { HealthCheck(); }

 protected:
  // The member that carries the next connection (of any destination).
  virtual ProxyPtr MemberInUse(bool touch) = 0;

  // The group's clock (GroupBaseOption::Now).
  std::chrono::steady_clock::time_point SteadyTime() const { return now_(); }
  bool DisableUDP() const { return disable_udp_; }
  const std::string& TestUrl() const { return test_url_; }
  const std::string& ExpectedStatusText() const { return expected_status_; }
  // The parsed expected status; empty (any status) when the text does not parse.
  const common::utils::IntRanges<uint16_t>& ExpectedStatus() const { return expected_; }

  // --- the member fixed by the user (select, url-test and fallback groups) ---
  std::string Fixed() const;
  void SetFixed(std::string name);
  // Clears the fixed member if it is still `name`; false when another one was fixed meanwhile.
  bool DropFixed(const std::string& name);
  // Fixes `name`, which must be a current member: that member, or "proxy not exist".
  Result<ProxyPtr> FixMember(const std::string& name);

  // Dials through `member`, counting failures (also of the first write of a lazily
  // established stream) towards FailureCheck.
  constant::Task<Result<constant::ConnPtr>> DialCounted(ProxyPtr member, context::ContextPtr ctx,
                                                        constant::MetadataPtr metadata);
  // The keys every group writes ("all", "emptyFallback", "hidden", "icon").
  std::map<std::string, std::string> CommonJson();
  // The JSON form of url-test and fallback groups: the common keys and "expectedStatus",
  // "fixed", "now", "testUrl", "type".
  std::string AutoGroupJson();

 private:
  void CountFailure(const Error& err, const std::function<void()>& check);

  std::string name_;
  constant::AdapterType type_ = constant::AdapterType::Selector;
  bool hidden_ = false;
  std::string icon_;
  NamePatterns filters_;
  NamePatterns exclude_filters_;
  std::vector<std::string> exclude_types_;
  std::vector<ProviderPtr> providers_;
  ProxyPtr empty_fallback_;
  bool disable_udp_ = false;
  std::string test_url_;
  std::string expected_status_;
  common::utils::IntRanges<uint16_t> expected_;
  SteadyNow now_;
  std::chrono::milliseconds test_timeout_{5000};
  int max_failed_times_ = 5;

  std::mutex failed_mu_;
  int failed_times_ = 0;
  std::chrono::steady_clock::time_point failed_time_;
  std::atomic<bool> failed_testing_{false};

  mutable std::mutex fixed_mu_;
  std::string fixed_;

  std::mutex proxies_mu_;
  std::vector<uint32_t> versions_;
  bool cached_ = false;
  std::vector<ProxyPtr> proxies_;
};

// The member of `list` named `name`, or null.
ProxyPtr FindByName(const std::vector<ProxyPtr>& list, const std::string& name);
// Renders a group's JSON: `keys` hold JSON texts, written in ascending key order.
std::string RenderJson(const std::map<std::string, std::string>& keys);

}  // namespace tarsel::adapter::outboundgroup
