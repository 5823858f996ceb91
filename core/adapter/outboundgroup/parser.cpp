#include "adapter/outboundgroup/parser.h"

#include <algorithm>

#include "adapter/loose_decoder.h"
#include "adapter/name_pattern.h"
#include "adapter/outboundgroup/fallback.h"
#include "adapter/outboundgroup/load_balance.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/outboundgroup/urltest.h"
#include "adapter/provider/compatible_provider.h"
#include "adapter/provider/health_check.h"
#include "adapter/proxy.h"
#include "common/structure/decoder.h"
#include "common/utils/ranges.h"
#include "common/utils/text.h"
#include "log/log.h"

namespace tarsel::adapter::outboundgroup {

using common::structure::Field;
using common::structure::FieldTable;
using common::structure::Value;
using ProxyList = std::vector<std::shared_ptr<constant::Proxy>>;

const Error ErrUnsupportedType = Error::New("unsupported type");

namespace {

const Error ErrMissProxy = Error::New("`use` or `proxies` missing");
const Error ErrDuplicateProvider = Error::New("duplicate provider name");

struct GroupCommonOption {
  std::string Name;
  std::string Type;
  std::vector<std::string> Proxies;
  std::vector<std::string> Use;
  std::string URL;
  int Interval = 0;
  int TestTimeout = 0;
  int MaxFailedTimes = 0;
  std::string EmptyFallback;
  bool Lazy = true;
  bool DisableUDP = false;
  std::string Filter;
  std::string ExcludeFilter;
  std::string ExcludeType;
  std::string ExpectedStatus = "*";
  bool IncludeAll = false;
  bool IncludeAllProxies = false;
  bool IncludeAllProviders = false;
  bool Hidden = false;
  std::string Icon;

  static const FieldTable& StructureFields() {
    using O = GroupCommonOption;
    static const FieldTable t = {
        Field("Name", &O::Name, R"(group:"name")"),
        Field("Type", &O::Type, R"(group:"type")"),
        Field("Proxies", &O::Proxies, R"(group:"proxies,omitempty")"),
        Field("Use", &O::Use, R"(group:"use,omitempty")"),
        Field("URL", &O::URL, R"(group:"url,omitempty")"),
        Field("Interval", &O::Interval, R"(group:"interval,omitempty")"),
        Field("TestTimeout", &O::TestTimeout, R"(group:"timeout,omitempty")"),
        Field("MaxFailedTimes", &O::MaxFailedTimes, R"(group:"max-failed-times,omitempty")"),
        Field("EmptyFallback", &O::EmptyFallback, R"(group:"empty-fallback,omitempty")"),
        Field("Lazy", &O::Lazy, R"(group:"lazy,omitempty")"),
        Field("DisableUDP", &O::DisableUDP, R"(group:"disable-udp,omitempty")"),
        Field("Filter", &O::Filter, R"(group:"filter,omitempty")"),
        Field("ExcludeFilter", &O::ExcludeFilter, R"(group:"exclude-filter,omitempty")"),
        Field("ExcludeType", &O::ExcludeType, R"(group:"exclude-type,omitempty")"),
        Field("ExpectedStatus", &O::ExpectedStatus, R"(group:"expected-status,omitempty")"),
        Field("IncludeAll", &O::IncludeAll, R"(group:"include-all,omitempty")"),
        Field("IncludeAllProxies", &O::IncludeAllProxies,
              R"(group:"include-all-proxies,omitempty")"),
        Field("IncludeAllProviders", &O::IncludeAllProviders,
              R"(group:"include-all-providers,omitempty")"),
        Field("Hidden", &O::Hidden, R"(group:"hidden,omitempty")"),
        Field("Icon", &O::Icon, R"(group:"icon,omitempty")"),
    };
    return t;
  }
};

struct SelectOption {
  std::string DefaultSelected;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {Field("DefaultSelected", &SelectOption::DefaultSelected,
                                       R"(group:"default-selected,omitempty")")};
    return t;
  }
};

struct URLTestOption {
  uint16_t Tolerance = 0;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {
        Field("Tolerance", &URLTestOption::Tolerance, R"(group:"tolerance,omitempty")")};
    return t;
  }
};

struct LoadBalanceOption {
  std::string Strategy;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {
        Field("Strategy", &LoadBalanceOption::Strategy, R"(group:"strategy,omitempty")")};
    return t;
  }
};

const common::structure::Decoder& GroupDecoder() {
  static const common::structure::Decoder decoder = [] {
    common::structure::DecoderOptions options = LooseDecoderOptions("group");
    options.MissingKeysAllowed = true;
    return common::structure::Decoder(std::move(options));
  }();
  return decoder;
}

// Compiles the filter texts now so that a bad piece is reported under the option's name.
Error CheckPatterns(const GroupCommonOption& o) {
  if (auto f = CompileNamePatterns(o.Filter); !f.ok()) {
    return Errorf("%s: %w", o.Name, Errorf("invalid filter regex: %w", f.error()));
  }
  if (auto f = CompileNamePatterns(o.ExcludeFilter); !f.ok()) {
    return Errorf("%s: %w", o.Name, Errorf("invalid excludeFilter regex: %w", f.error()));
  }
  return {};
}

template <class T>
Result<std::shared_ptr<constant::Proxy>> Wrap(Result<std::shared_ptr<T>> group) {
  if (!group.ok()) return group.error();
  return std::shared_ptr<constant::Proxy>(adapter::NewProxy(std::move(group).value()));
}

}  // namespace

Result<std::shared_ptr<constant::Proxy>> ParseProxyGroup(
    const Value& entry, const GroupProxyMap& proxies, GroupProviderMap& providers,
    const std::vector<std::string>& all_proxy_names,
    const std::vector<std::string>& all_provider_names) {
  GroupCommonOption o;
  if (Error err = GroupDecoder().Decode(entry, &o); err || o.Name.empty() || o.Type.empty()) {
    return Error::New("format error");
  }

  if (entry.Find("routing-mark") != nullptr) {
    log::Errorln(
        "The group [%s] with routing-mark configuration was removed, please set it directly on "
        "the proxy instead",
        o.Name);
  }
  if (entry.Find("interface-name") != nullptr) {
    log::Errorln(
        "The group [%s] with interface-name configuration was removed, please set it directly on "
        "the proxy instead",
        o.Name);
  }
  if (entry.Find("dialer-proxy") != nullptr) {
    log::Errorln(
        "The group [%s] with dialer-proxy configuration is not allowed, please set it directly "
        "on the proxy instead",
        o.Name);
  }

  if (o.EmptyFallback.empty()) o.EmptyFallback = "COMPATIBLE";
  auto fallback_it = proxies.find(o.EmptyFallback);
  if (fallback_it == proxies.end() || fallback_it->second == nullptr ||
      std::dynamic_pointer_cast<GroupBase>(fallback_it->second->Adapter()) != nullptr) {
    return Errorf("%s: empty fallback proxy '%s' not found", o.Name, o.EmptyFallback);
  }
  const std::shared_ptr<constant::Proxy> empty_fallback = fallback_it->second;

  if (o.IncludeAll) {
    o.IncludeAllProxies = true;
    o.IncludeAllProviders = true;
  }
  if (o.IncludeAllProviders) o.Use = all_provider_names;
  if (o.IncludeAllProxies) {
    if (!o.Filter.empty()) {
      auto patterns = CompileNamePatterns(o.Filter);
      if (!patterns.ok()) {
        return Errorf("%s: %w", o.Name, Errorf("invalid filter regex: %w", patterns.error()));
      }
      for (const std::string& name : all_proxy_names) {
        for (const auto& pattern : *patterns) {
          if (pattern->Match(name)) o.Proxies.push_back(name);
        }
      }
    } else {
      o.Proxies.insert(o.Proxies.end(), all_proxy_names.begin(), all_proxy_names.end());
    }
    if (o.Proxies.empty() && o.Use.empty()) o.Proxies = {o.EmptyFallback};
  }
  if (o.Proxies.empty() && o.Use.empty()) return Errorf("%s: %w", o.Name, ErrMissProxy);

  auto expected = common::utils::NewUnsignedRanges<uint16_t>(o.ExpectedStatus);
  if (!expected.ok()) return Errorf("%s: %w", o.Name, expected.error());
  std::string trimmed(common::utils::TrimSpace(o.ExpectedStatus));
  o.ExpectedStatus = trimmed.empty() ? "*" : std::move(trimmed);

  std::vector<std::shared_ptr<constant::provider::ProxyProvider>> use_providers;
  for (const std::string& name : o.Use) {
    auto it = providers.find(name);
    if (it == providers.end() || it->second == nullptr) {
      return Errorf("%s: %w", o.Name, Errorf("'%s' not found", name));
    }
    if (it->second->VehicleType() == constant::provider::VehicleType::Compatible) {
      return Errorf("%s: %w", o.Name, Errorf("proxy group %s can't contains in `use`", name));
    }
    use_providers.push_back(it->second);
  }
  if (!use_providers.empty()) {
    if (!o.URL.empty()) {
      for (const auto& p : use_providers) {
        p->RegisterHealthCheckTask(o.URL, *expected, o.Filter,
                                   static_cast<unsigned>(std::max(o.Interval, 0)));
      }
    } else {
      for (const auto& p : use_providers) {
        o.URL = p->HealthCheckURL();
        if (!o.URL.empty()) break;
      }
      if (o.URL.empty()) o.URL = kDefaultTestURL;
    }
  }

  std::vector<std::shared_ptr<constant::provider::ProxyProvider>> group_providers;
  if (!o.Proxies.empty()) {
    ProxyList members;
    for (const std::string& name : o.Proxies) {
      auto it = proxies.find(name);
      if (it == proxies.end() || it->second == nullptr) {
        return Errorf("%s: %w", o.Name, Errorf("'%s' not found", name));
      }
      members.push_back(it->second);
    }
    if (providers.contains(o.Name)) return Errorf("%s: %w", o.Name, ErrDuplicateProvider);
    if (o.URL.empty()) o.URL = kDefaultTestURL;
    if (o.Type != "select" && o.Type != "relay" && o.Interval == 0) o.Interval = 300;
    auto hc = std::make_shared<provider::HealthCheck>(
        members, o.URL, static_cast<unsigned>(std::max(o.TestTimeout, 0)),
        static_cast<unsigned>(std::max(o.Interval, 0)), o.Lazy, *expected);
    auto compatible = provider::NewCompatibleProvider(o.Name, std::move(members), hc);
    if (!compatible.ok()) return Errorf("%s: %w", o.Name, compatible.error());
    group_providers.push_back(*compatible);
    providers[o.Name] = *compatible;
  }
  group_providers.insert(group_providers.end(), use_providers.begin(), use_providers.end());

  GroupBaseOption base;
  base.Name = o.Name;
  base.Hidden = o.Hidden;
  base.Icon = o.Icon;
  base.Filter = o.Filter;
  base.ExcludeFilter = o.ExcludeFilter;
  base.ExcludeType = o.ExcludeType;
  base.TestTimeout = o.TestTimeout;
  base.MaxFailedTimes = o.MaxFailedTimes;
  base.EmptyFallback = empty_fallback;
  base.Providers = std::move(group_providers);
  base.ExpectedStatus = o.ExpectedStatus;
  AutoGroupOption auto_option{o.DisableUDP, o.URL, o.ExpectedStatus};

  if (o.Type == "relay") {
    return Errorf(
        "%w: The group [%s] with relay type was removed, please using dialer-proxy "
        "instead",
        ErrUnsupportedType, o.Name);
  }
  if (o.Type == "select") {
    SelectOption s;
    if (Error err = GroupDecoder().Decode(entry, &s)) return err;
    if (Error err = CheckPatterns(o)) return err;
    return Wrap(NewSelector(s.DefaultSelected, std::move(base), o.DisableUDP, o.URL));
  }
  if (o.Type == "fallback") {
    if (Error err = CheckPatterns(o)) return err;
    return Wrap(NewFallback(std::move(base), std::move(auto_option)));
  }
  if (o.Type == "url-test") {
    URLTestOption u;
    if (Error err = GroupDecoder().Decode(entry, &u)) return err;
    if (Error err = CheckPatterns(o)) return err;
    return Wrap(NewURLTest(u.Tolerance, std::move(base), std::move(auto_option)));
  }
  if (o.Type == "load-balance") {
    LoadBalanceOption l;
    if (Error err = GroupDecoder().Decode(entry, &l)) return err;
    if (Error err = CheckPatterns(o)) return err;
    return Wrap(NewLoadBalance(l.Strategy, std::move(base), o.DisableUDP, o.URL, o.ExpectedStatus));
  }
  return Errorf("%w: %s", ErrUnsupportedType, o.Type);
}

}  // namespace tarsel::adapter::outboundgroup
