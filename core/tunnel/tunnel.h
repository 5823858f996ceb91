#pragma once
// Tunnel: the connection router. Listeners hand it TCP connections with their Metadata; it
// completes the destination, chooses a proxy by mode or by the rule walk, dials with bounded
// retries, and relays through a statistics tracker. UDP datagrams are spread over worker
// queues and grouped into flows, one proxied packet connection per client address, kept in
// the NAT table until the flow has been idle for 60 seconds.
//
// The routing tables are immutable values published whole by the update operations; readers
// load the current reference without a lock. The rule walk works on one loaded set of tables
// from its start to its end, so an update never changes a walk in progress.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/atomic/enum.h"
#include "common/net/buffered_conn.h"
#include "common/utils/callback.h"
#include "component/nat/table.h"
#include "component/sniffer/dispatcher.h"
#include "constant/adapters.h"
#include "constant/provider/provider.h"
#include "constant/rule.h"
#include "constant/tunnel.h"
#include "context/conn_context.h"
#include "rules/index/rule_index.h"
#include "tunnel/mode.h"
#include "tunnel/packet_sender.h"
#include "tunnel/services.h"
#include "tunnel/statistic/manager.h"

namespace tarsel::tunnel {

using ProxyPtr = std::shared_ptr<constant::Proxy>;
using RulePtr = std::shared_ptr<constant::Rule>;
using ProxyTable = std::map<std::string, ProxyPtr>;
using RuleList = std::vector<RulePtr>;
using SubRuleTable = std::map<std::string, RuleList>;
using ProxyProviderTable =
    std::map<std::string, std::shared_ptr<constant::provider::ProxyProvider>>;
using RuleProviderTable = std::map<std::string, std::shared_ptr<constant::provider::RuleProvider>>;

// The destination lookup a rule walk may ask for, done at most once per proxy choice.
using RuleLookups = rules::index::RuleLookups;

struct MatchResult {
  ProxyPtr proxy;
  RulePtr rule;
  Error err;
};

class Tunnel final : public constant::Tunnel, public std::enable_shared_from_this<Tunnel> {
 public:
  Tunnel();
  ~Tunnel() override;

  // --- constant::Tunnel ---
  // Runs the connection's handling on its executor; the tunnel owns and closes it.
  void HandleTCPConn(common::net::conn::ConnPtr conn, constant::MetadataPtr metadata) override;
  // Queues the datagram and returns at once; a full queue drops it silently. The packet's
  // WriteBack is later called from the flow's executor (not the listener's): a packet whose
  // socket belongs to another executor passes the reply over to it.
  void HandleUDPPacket(constant::UDPPacketPtr packet, constant::MetadataPtr metadata) override;
  std::shared_ptr<constant::NatTable> NatTable() override { return nat_table_; }

  // The same handling, awaited to its end.
  common::net::conn::Task<void> HandleTCPConnAsync(common::net::conn::ConnPtr conn,
                                                   constant::MetadataPtr metadata);

  // --- state updates (the control part) ---
  void UpdateRules(RuleList rules, SubRuleTable sub_rules, RuleProviderTable providers);
  void UpdateProxies(ProxyTable proxies, ProxyProviderTable providers);
  void UpdateSniffer(std::shared_ptr<Sniffer> sniffer);
  // The configured sniffer dispatcher (null: no sniffing).
  void UpdateSniffer(std::shared_ptr<component::sniffer::Dispatcher> dispatcher);
  void SetSniffing(bool on);
  void SetMode(TunnelMode mode) { mode_.store(mode.value()); }
  TunnelMode Mode() const { return TunnelMode(mode_.load()); }
  bool IsSniffing() const { return sniffing_.load(); }
  void SetFindProcessMode(FindProcessMode mode) { find_process_mode_.Store(mode); }
  FindProcessMode GetFindProcessMode() const { return find_process_mode_.Load(); }
  void OnSuspend() { status_.Store(Suspend); }
  void OnInnerLoading() { status_.Store(Inner); }
  void OnRunning() { status_.Store(Running); }
  TunnelStatus Status() const { return status_.Load(); }

  std::shared_ptr<const ProxyTable> Proxies() const { return std::atomic_load(&proxies_); }
  std::shared_ptr<const ProxyProviderTable> Providers() const {
    return std::atomic_load(&proxy_providers_);
  }
  std::shared_ptr<const RuleProviderTable> RuleProviders() const;
  std::shared_ptr<const RuleList> Rules() const;
  common::utils::Callback<std::shared_ptr<constant::provider::RuleProvider>>& RuleUpdateCallback() {
    return rule_update_callback_;
  }

  // --- services of other parts ---
  void SetResolverServices(ResolverServices s) { resolver_ = std::move(s); }
  void SetProcessServices(ProcessServices s) { process_ = std::move(s); }
  void SetSlowDownMaker(SlowDownMaker maker) { slow_down_maker_ = std::move(maker); }
  void SetManager(statistic::Manager* manager) { manager_ = manager; }
  statistic::Manager* GetManager() const { return manager_; }
  // Where the UDP workers and flows run (a strand each). Set before the first datagram;
  // without it they run on a thread of the tunnel's own.
  void SetExecutor(common::net::conn::Executor ex) { executor_ = std::move(ex); }
  // The clock that UDP idle time-outs are counted from.
  void SetClock(std::function<common::net::conn::Deadline()> now) { now_ = std::move(now); }

  // --- steps, public for the tunnel's other paths and their tests ---
  bool IsHandle(constant::Type type) const;
  void FixMetadata(constant::Metadata& metadata) const;
  bool NeedLookupIP(const constant::Metadata& metadata) const;
  Error PreHandleMetadata(constant::Metadata& metadata) const;
  common::net::conn::Task<MatchResult> ResolveMetadata(constant::MetadataPtr metadata);
  common::net::conn::Task<MatchResult> Match(constant::MetadataPtr metadata,
                                             const constant::RuleMatchHelper& helper,
                                             std::shared_ptr<RuleLookups> lookups = nullptr);
  bool ShouldStopRetry(const Error& err) const;
  // Up to 10 attempts, waiting the back-off between them, within the context.
  common::net::conn::Task<Result<constant::ConnPtr>> Retry(
      context::cancel::ContextPtr ctx,
      std::function<common::net::conn::Task<Result<constant::ConnPtr>>()> attempt,
      std::function<void(const Error&)> on_error);
  common::net::conn::Task<Result<constant::PacketConnPtr>> Retry(
      context::cancel::ContextPtr ctx,
      std::function<common::net::conn::Task<Result<constant::PacketConnPtr>>()> attempt,
      std::function<void(const Error&)> on_error);
  void LogMetadata(const constant::Metadata& metadata, const constant::Rule* rule,
                   const constant::Connection& remote) const;
  void LogMetadataErr(const constant::Metadata& metadata, const constant::Rule* rule,
                      const constant::ProxyAdapter& proxy, const Error& err) const;

 private:
  struct RuleTables {
    RuleTables() : RuleTables({}, {}, {}) {}
    RuleTables(RuleList rules, SubRuleTable sub_rules, RuleProviderTable providers);

    RuleList rules;
    SubRuleTable sub_rules;
    RuleProviderTable providers;
    // The same lists prepared for the walk.
    rules::index::RuleIndex rule_index;
    std::map<std::string, rules::index::RuleIndex> sub_rule_indexes;
  };

  struct UdpQueues;

  common::net::conn::Task<void> HandleTCP(std::shared_ptr<context::ConnContext> cc);
  common::net::conn::Task<Error> RetryAttempts(
      context::cancel::ContextPtr ctx, std::function<common::net::conn::Task<Error>()> attempt,
      std::function<void(const Error&)> on_error);
  // RetryAttempts for an attempt that yields a connection: the one that succeeded.
  template <class ConnT>
  common::net::conn::Task<Result<ConnT>> RetryFor(
      context::cancel::ContextPtr ctx,
      std::function<common::net::conn::Task<Result<ConnT>>()> attempt,
      std::function<void(const Error&)> on_error);
  // Resolves the destination of a walk whose rule asked for an IP (see Match).
  common::net::conn::Task<void> ResolveForRules(constant::Metadata& metadata);

  UdpQueues& Queues();
  void handleUDPConn(constant::PacketAdapterPtr packet);
  common::net::conn::Task<void> runFlow(constant::PacketAdapterPtr first,
                                        constant::PacketSenderPtr sender,
                                        std::shared_ptr<packetSender> inner, std::string key);
  common::net::conn::Task<void> handleUDPToLocal(
      std::shared_ptr<constant::WriteBackProxy> write_back, constant::PacketConnPtr pc,
      constant::PacketSenderPtr sender, std::shared_ptr<packetSender> inner, std::string key,
      boost::asio::ip::udp::endpoint dial_destination);
  const rules::index::RuleIndex& GetRules(const RuleTables& tables,
                                          const constant::Metadata& metadata) const;
  std::shared_ptr<Sniffer> LoadSniffer() const { return std::atomic_load(&sniffer_); }

  std::atomic<int32_t> mode_{Rule.value()};
  common::atomic::Int32Enum<TunnelStatus> status_{Suspend};
  common::atomic::Int32Enum<FindProcessMode> find_process_mode_{FindProcessStrict};
  // Serialises the update operations; readers never take it.
  std::mutex update_mu_;
  std::shared_ptr<const RuleTables> rule_tables_;
  std::shared_ptr<const ProxyTable> proxies_;
  std::shared_ptr<const ProxyProviderTable> proxy_providers_;
  std::shared_ptr<Sniffer> sniffer_;
  std::atomic<bool> sniffing_{false};
  common::utils::Callback<std::shared_ptr<constant::provider::RuleProvider>> rule_update_callback_;

  ResolverServices resolver_;
  ProcessServices process_;
  SlowDownMaker slow_down_maker_;
  statistic::Manager* manager_;

  std::shared_ptr<component::nat::Table> nat_table_;
  common::net::conn::Executor executor_;
  std::function<common::net::conn::Deadline()> now_;
  std::once_flag udp_once_;
  std::shared_ptr<UdpQueues> udp_queues_;
};

// The process's tunnel.
std::shared_ptr<Tunnel> DefaultTunnel();

}  // namespace tarsel::tunnel
