#include "adapter/outboundgroup/group_base.h"

#include <strings.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "adapter/errors.h"
#include "component/callback/callback.h"
#include "log/log.h"

namespace tarsel::adapter::outboundgroup {
namespace asio = boost::asio;
using constant::AdapterType;

namespace {

using Results = std::pair<std::mutex, std::map<std::string, uint16_t>>;

// Coroutine parameters live in the coroutine frame; lambda captures would not.
asio::awaitable<void> TestMember(ProxyPtr member, context::ContextPtr ctx, std::string url,
                                 common::utils::IntRanges<uint16_t> expected,
                                 std::shared_ptr<Results> results) {
  auto delay = co_await member->URLTest(ctx, url, expected);
  if (delay.ok()) {
    std::lock_guard lock(results->first);
    results->second[member->Name()] = delay.value();
  }
}

}  // namespace

ProxyPtr FindByName(const std::vector<ProxyPtr>& list, const std::string& name) {
  for (const auto& p : list) {
    if (p->Name() == name) return p;
  }
  return nullptr;
}

std::string RenderJson(const std::map<std::string, std::string>& keys) {
  std::string out = "{";
  for (const auto& [key, value] : keys) {
    if (out.size() > 1) out += ",";
    out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ":" + value;
  }
  return out + "}";
}

Error GroupBase::Init(GroupBase& g, GroupBaseOption o) {
  g.name_ = std::move(o.Name);
  g.type_ = o.Type;
  g.hidden_ = o.Hidden;
  g.icon_ = std::move(o.Icon);
  auto filters = CompileNamePatterns(o.Filter);
  if (!filters.ok()) return filters.error();
  g.filters_ = std::move(filters).value();
  auto excludes = CompileNamePatterns(o.ExcludeFilter);
  if (!excludes.ok()) return excludes.error();
  g.exclude_filters_ = std::move(excludes).value();
  if (!o.ExcludeType.empty()) {
    size_t start = 0;
    while (true) {
      const size_t bar = o.ExcludeType.find('|', start);
      g.exclude_types_.push_back(
          o.ExcludeType.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  g.test_timeout_ = std::chrono::milliseconds(o.TestTimeout == 0 ? 5000 : o.TestTimeout);
  g.max_failed_times_ = o.MaxFailedTimes == 0 ? 5 : o.MaxFailedTimes;
  g.empty_fallback_ = std::move(o.EmptyFallback);
  g.providers_ = std::move(o.Providers);
  g.disable_udp_ = o.DisableUDP;
  g.test_url_ = std::move(o.TestUrl);
  g.expected_status_ = std::move(o.ExpectedStatus);
  auto ranges = common::utils::NewUnsignedRanges<uint16_t>(g.expected_status_);
  if (ranges.ok()) g.expected_ = ranges.value();
  g.now_ = o.Now ? std::move(o.Now) : SteadyNow([] { return std::chrono::steady_clock::now(); });
  return {};
}

void GroupBase::Touch() {
  for (const auto& p : providers_)
    p->Touch();
}

std::vector<ProxyPtr> GroupBase::GetProxies(bool touch) {
  std::vector<uint32_t> versions;
  versions.reserve(providers_.size());
  for (const auto& p : providers_) {
    if (touch) p->Touch();
    versions.push_back(p->Version());
  }
  std::lock_guard lock(proxies_mu_);
  if (cached_ && versions == versions_) return proxies_;

  std::vector<ProxyPtr> collected;
  if (filters_.empty()) {
    for (const auto& p : providers_) {
      auto list = p->Proxies();
      collected.insert(collected.end(), list.begin(), list.end());
    }
  } else {
    for (const auto& p : providers_) {
      auto list = p->Proxies();
      if (p->VehicleType() == constant::provider::VehicleType::Compatible) {
        collected.insert(collected.end(), list.begin(), list.end());
        continue;
      }
      std::set<std::string> taken;
      for (const auto& pattern : filters_) {
        for (const auto& proxy : list) {
          const std::string name = proxy->Name();
          if (pattern->Match(name) && taken.insert(name).second) collected.push_back(proxy);
        }
      }
    }
  }
  if (providers_.size() >= 2 && filters_.size() >= 2) {
    std::vector<ProxyPtr> ordered;
    std::set<std::string> taken;
    for (const auto& pattern : filters_) {
      for (const auto& proxy : collected) {
        const std::string name = proxy->Name();
        if (pattern->Match(name) && taken.insert(name).second) ordered.push_back(proxy);
      }
    }
    for (const auto& proxy : collected) {
      if (taken.insert(proxy->Name()).second) ordered.push_back(proxy);
    }
    collected = std::move(ordered);
  }
  if (!exclude_filters_.empty()) {
    std::erase_if(collected, [&](const ProxyPtr& proxy) {
      const std::string name = proxy->Name();
      for (const auto& pattern : exclude_filters_) {
        if (pattern->Match(name)) return true;
      }
      return false;
    });
  }
  if (!exclude_types_.empty()) {
    std::erase_if(collected, [&](const ProxyPtr& proxy) {
      const std::string type = constant::String(proxy->Type());
      for (const auto& t : exclude_types_) {
        if (strcasecmp(t.c_str(), type.c_str()) == 0) return true;
      }
      return false;
    });
  }
  if (collected.empty()) return {empty_fallback_};
  versions_ = std::move(versions);
  proxies_ = collected;
  cached_ = true;
  return collected;
}

constant::Task<Result<std::map<std::string, uint16_t>>> GroupBase::GroupURLTest(
    context::ContextPtr ctx, std::string url, common::utils::IntRanges<uint16_t> expected) {
  auto members = GetProxies(false);
  auto executor = co_await asio::this_coro::executor;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto done = std::make_shared<Done>(executor, members.size());
  auto results = std::make_shared<Results>();
  for (const auto& member : members) {
    asio::co_spawn(executor, TestMember(member, ctx, url, expected, results),
                   [done](std::exception_ptr) { done->try_send(boost::system::error_code{}); });
  }
  for (size_t i = 0; i < members.size(); ++i) {
    auto r = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
    (void)r;
  }
  std::map<std::string, uint16_t> out;
  {
    std::lock_guard lock(results->first);
    out = results->second;
  }
  if (out.empty()) co_return Error::New("get delay: all proxies timeout");
  co_return out;
}

void GroupBase::OnDialFailed(AdapterType adapter_type, const Error& err,
                             std::function<void()> check) {
  switch (adapter_type) {
    case AdapterType::Direct:
    case AdapterType::Reject:
    case AdapterType::RejectDrop:
    case AdapterType::Compatible:
    case AdapterType::Pass:
      return;
    default:
      break;
  }
  if (Is(err, ErrNotSupport)) return;
  // The dialer returns at once; counting and any check happen in a task of their own.
  std::thread([self = shared_from_this(), err, check = std::move(check)] {
    self->CountFailure(err, check);
  }).detach();
}

void GroupBase::CountFailure(const Error& err, const std::function<void()>& check) {
  if (err.text().find("connection refused") != std::string::npos) {
    check();
    return;
  }
  bool run_check = false;
  {
    std::lock_guard lock(failed_mu_);
    ++failed_times_;
    if (failed_times_ == 1) {
      log::Debugln("ProxyGroup: %s first failed", name_);
      failed_time_ = now_();
    } else if (now_() - failed_time_ > test_timeout_) {
      failed_times_ = 0;
      return;
    } else {
      log::Debugln("ProxyGroup: %s failed count: %d", name_, failed_times_);
      if (failed_times_ >= max_failed_times_) {
        log::Warnln("because %s failed multiple times, activate health check", name_);
        run_check = true;
      }
    }
  }
  // Decided under the lock, run outside it: the check resets the count under the same lock.
  if (run_check) check();
}

void GroupBase::OnDialSuccess() {
  if (failed_testing_.load()) return;
  std::lock_guard lock(failed_mu_);
  failed_times_ = 0;
}

void GroupBase::HealthCheck() {
  if (failed_testing_.exchange(true)) return;
  std::vector<std::thread> checks;
  for (const auto& p : providers_)
    checks.emplace_back([p] { p->HealthCheck(); });
  for (auto& t : checks)
    t.join();
  {
    std::lock_guard lock(failed_mu_);
    failed_times_ = 0;
  }
  failed_testing_.store(false);
}

std::shared_ptr<constant::Proxy> GroupBase::Unwrap(const constant::Metadata&, bool touch) {
  return MemberInUse(touch);
}

bool GroupBase::IsL3Protocol(const constant::Metadata& metadata) const {
  return const_cast<GroupBase*>(this)->Unwrap(metadata, false)->IsL3Protocol(metadata);
}

bool GroupBase::SupportUDP() const {
  if (disable_udp_) return false;
  return const_cast<GroupBase*>(this)->MemberInUse(false)->SupportUDP();
}

constant::Task<Result<constant::PacketConnPtr>> GroupBase::ListenPacketContext(
    context::ContextPtr ctx, constant::MetadataPtr metadata) {
  auto member = Unwrap(*metadata, true);
  auto listened = co_await member->ListenPacketContext(ctx, metadata);
  if (listened.ok()) listened.value()->AppendToChains(*this);
  co_return listened;
}

std::string GroupBase::Fixed() const {
  std::lock_guard lock(fixed_mu_);
  return fixed_;
}

void GroupBase::SetFixed(std::string name) {
  std::lock_guard lock(fixed_mu_);
  fixed_ = std::move(name);
}

bool GroupBase::DropFixed(const std::string& name) {
  std::lock_guard lock(fixed_mu_);
  if (fixed_ != name) return false;
  fixed_.clear();
  return true;
}

Result<ProxyPtr> GroupBase::FixMember(const std::string& name) {
  auto member = FindByName(GetProxies(false), name);
  if (!member) return Error::New("proxy not exist");
  SetFixed(name);
  return member;
}

constant::Task<Result<constant::ConnPtr>> GroupBase::DialCounted(ProxyPtr member,
                                                                 context::ContextPtr ctx,
                                                                 constant::MetadataPtr metadata) {
  std::weak_ptr<GroupBase> weak = shared_from_this();
  auto check = [weak] {
    if (auto self = weak.lock()) self->FailureCheck();
  };
  auto dialed = co_await member->DialContext(ctx, metadata);
  if (!dialed.ok()) {
    OnDialFailed(member->Type(), dialed.error(), check);
    co_return dialed.error();
  }
  constant::ConnPtr conn = std::move(dialed).value();
  conn->AppendToChains(*this);
  if (conn->NeedHandshake().value_or(false)) {
    const AdapterType type = member->Type();
    conn =
        component::callback::NewFirstWriteCallBackConn(conn, [weak, type, check](const Error& err) {
          auto self = weak.lock();
          if (!self) return;
          if (err) {
            self->OnDialFailed(type, err, check);
          } else {
            self->OnDialSuccess();
          }
        });
  }
  co_return conn;
}

std::map<std::string, std::string> GroupBase::CommonJson() {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& p : GetProxies(false))
    all.push_back(p->Name());
  return {
      {"all", all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
      {"emptyFallback", nlohmann::json(empty_fallback_ ? empty_fallback_->Name() : "")
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
      {"hidden", hidden_ ? "true" : "false"},
      {"icon",
       nlohmann::json(icon_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
  };
}

std::string GroupBase::AutoGroupJson() {
  auto keys = CommonJson();
  keys["expectedStatus"] = nlohmann::json(expected_status_)
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  keys["fixed"] =
      nlohmann::json(Fixed()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  keys["now"] =
      nlohmann::json(Now()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  keys["testUrl"] =
      nlohmann::json(test_url_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  keys["type"] = nlohmann::json(constant::String(type_))
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return RenderJson(keys);
}

}  // namespace tarsel::adapter::outboundgroup
