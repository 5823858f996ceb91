#include "config/proxies.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "common/structure/decoder.h"

namespace tarsel::config {

namespace {

using common::structure::Field;
using constant::AdapterType;

// The two group options the ordering needs, read like the group parser reads them.
struct GroupLinks {
  std::string Name;
  std::vector<std::string> Proxies;
  static const FieldTable& StructureFields() {
    static const FieldTable t = {
        Field("Name", &GroupLinks::Name, R"(group:"name,omitempty")"),
        Field("Proxies", &GroupLinks::Proxies, R"(group:"proxies,omitempty")"),
    };
    return t;
  }
};

struct GraphNode {
  int indegree = 0;
  int outdegree = 0;
  const Mapping* data = nullptr;
  std::vector<std::string> proxies;  // the group's "proxies" option
  std::vector<std::string> from;
};

const common::structure::Decoder& GroupDecoder() {
  static const common::structure::Decoder decoder = [] {
    common::structure::DecoderOptions options;
    options.TagKey = "group";
    options.LooseTypes = true;
    return common::structure::Decoder(std::move(options));
  }();
  return decoder;
}

bool HasCycle(const std::string& name, const std::unordered_map<std::string, std::string>& links,
              std::unordered_set<std::string>& visited, std::vector<std::string>& path) {
  // Iterative: each name has at most one link, so the walk is a single chain.
  std::string current = name;
  while (true) {
    if (std::find(path.begin(), path.end(), current) != path.end()) return true;
    if (visited.contains(current)) return false;
    visited.insert(current);
    path.push_back(current);
    auto it = links.find(current);
    if (it == links.end()) return false;
    current = it->second;
  }
}

}  // namespace

Error ProxyGroupsDagSort(std::vector<Mapping>& groups) {
  std::unordered_map<std::string, GraphNode> graph;
  // Keeps the order in which names first appear, so the result does not depend on hashing.
  std::vector<std::string> order;
  auto node = [&](const std::string& name) -> GraphNode& {
    auto [it, fresh] = graph.try_emplace(name);
    if (fresh) order.push_back(name);
    return it->second;
  };
  for (const Mapping& mapping : groups) {
    GroupLinks links;
    if (Error err = GroupDecoder().Decode(ToValue(mapping), &links)) {
      return Errorf("ProxyGroup %s: %s", links.Name, err.text());
    }
    auto found = graph.find(links.Name);
    if (found != graph.end() && found->second.data != nullptr) {
      return Errorf("ProxyGroup %s: duplicate group name", links.Name);
    }
    GraphNode& n = node(links.Name);
    n.data = &mapping;
    n.proxies = links.Proxies;
    for (const std::string& p : links.Proxies)
      node(p).indegree++;
  }

  const size_t n = groups.size();
  std::vector<Mapping> sorted(n);
  std::deque<std::string> queue;
  for (const std::string& name : order) {
    if (graph.at(name).indegree == 0) queue.push_back(name);
  }
  size_t i = 0;
  while (!queue.empty()) {
    const std::string name = queue.front();
    queue.pop_front();
    GraphNode& current = graph.at(name);
    if (current.data != nullptr) {
      sorted[n - 1 - i] = *current.data;
      ++i;
      for (const std::string& p : current.proxies) {
        if (--graph.at(p).indegree == 0) queue.push_back(p);
      }
    }
    graph.erase(name);
  }
  if (graph.empty()) {
    groups = std::move(sorted);
    return {};
  }

  for (const std::string& name : order) {
    auto it = graph.find(name);
    if (it == graph.end() || it->second.data == nullptr) continue;
    for (const std::string& p : it->second.proxies) {
      it->second.outdegree++;
      if (auto target = graph.find(p); target != graph.end()) target->second.from.push_back(name);
    }
  }
  for (const std::string& name : order) {
    auto it = graph.find(name);
    if (it != graph.end() && it->second.outdegree == 0) queue.push_back(name);
  }
  while (!queue.empty()) {
    const std::string name = queue.front();
    queue.pop_front();
    for (const std::string& f : graph.at(name).from) {
      auto it = graph.find(f);
      if (it != graph.end() && --it->second.outdegree == 0) queue.push_back(f);
    }
    graph.erase(name);
  }
  std::string names;
  for (const std::string& name : order) {
    if (!graph.contains(name)) continue;
    if (!names.empty()) names += " ";
    names += name;
  }
  return Errorf("loop is detected in ProxyGroup, please check following ProxyGroups: [%s]", names);
}

Error ValidateDialerProxies(const ProxyMap& proxies) {
  std::unordered_map<std::string, std::string> links;
  std::vector<std::string> linked;
  for (const auto& [name, proxy] : proxies) {
    const std::string dialer = proxy->ProxyInfo().DialerProxy;
    if (dialer.empty()) continue;
    if (!proxies.contains(dialer)) {
      return Errorf("proxy [%s] dialer-proxy [%s] not found", name, dialer);
    }
    links[name] = dialer;
    linked.push_back(name);
  }
  // Each walk memoises nothing across starts (as the check is defined), but every chain is
  // at most as long as the number of links.
  for (const std::string& name : linked) {
    std::unordered_set<std::string> visited;
    std::vector<std::string> path;
    path.reserve(links.size());
    if (HasCycle(name, links, visited, path)) {
      return Errorf("proxy [%s] has circular dialer-proxy dependency", name);
    }
  }
  return {};
}

Result<ParsedProxies> ParseProxies(RawConfig& raw) {
  SectionParsers& parsers = Parsers();
  ParsedProxies out;
  const std::pair<const char*, AdapterType> builtins[] = {
      {"DIRECT", AdapterType::Direct},
      {"REJECT", AdapterType::Reject},
      {"REJECT-DROP", AdapterType::RejectDrop},
      {"COMPATIBLE", AdapterType::Compatible},
      {"PASS", AdapterType::Pass},
      {"PASS-RULE", AdapterType::PassRule},
  };
  if (!parsers.NewBuiltIn) return Error::New("built-in proxies are not available");
  for (const auto& [name, type] : builtins) {
    ProxyPtr built_in = parsers.NewBuiltIn(name, type);
    if (!built_in) return Errorf("built-in proxy %s is not available", name);
    out.Proxies[name] = std::move(built_in);
  }

  std::vector<std::string> all_proxies = {"DIRECT", "REJECT"};
  std::vector<std::string> proxy_names;
  for (size_t k = 0; k < raw.Proxy.size(); ++k) {
    if (!parsers.ParseProxy) return Errorf("proxy %d: %w", k, Error::New("no proxy parser"));
    auto proxy = parsers.ParseProxy(raw.Proxy[k]);
    if (!proxy) return Errorf("proxy %d: %w", k, proxy.error());
    const std::string name = (*proxy)->Name();
    if (out.Proxies.contains(name)) return Errorf("proxy %s is the duplicate name", name);
    out.Proxies[name] = *proxy;
    all_proxies.push_back(name);
    proxy_names.push_back(name);
  }

  bool has_global = false;
  for (size_t m = 0; m < raw.ProxyGroup.size(); ++m) {
    auto it = raw.ProxyGroup[m].find("name");
    if (it == raw.ProxyGroup[m].end() ||
        it->second.kind() != common::structure::Value::Kind::String) {
      return Errorf("proxy group %d: missing name", m);
    }
    const std::string& name = it->second.AsString();
    if (name == "GLOBAL") has_global = true;
    all_proxies.push_back(name);
  }

  if (Error err = ProxyGroupsDagSort(raw.ProxyGroup)) return err;

  std::vector<std::string> provider_names;
  if (raw.ProxyProvider) {
    for (const auto& [name, mapping] : *raw.ProxyProvider) {
      if (name == "default") return Errorf("can not defined a provider called `%s`", name);
      if (!parsers.ParseProxyProvider) {
        return Errorf("parse proxy provider %s error: %w", name,
                      Error::New("no proxy provider parser"));
      }
      auto provider = parsers.ParseProxyProvider(name, mapping);
      if (!provider) return Errorf("parse proxy provider %s error: %w", name, provider.error());
      out.Providers[name] = *provider;
      provider_names.push_back(name);
    }
  }
  std::sort(proxy_names.begin(), proxy_names.end());
  std::sort(provider_names.begin(), provider_names.end());

  for (size_t j = 0; j < raw.ProxyGroup.size(); ++j) {
    if (!parsers.ParseProxyGroup) {
      return Errorf("proxy group[%d]: %w", j, Error::New("no proxy group parser"));
    }
    auto group = parsers.ParseProxyGroup(raw.ProxyGroup[j], out.Proxies, out.Providers, proxy_names,
                                         provider_names);
    if (!group) return Errorf("proxy group[%d]: %w", j, group.error());
    const std::string name = (*group)->Name();
    if (out.Proxies.contains(name)) return Errorf("proxy group %s: the duplicate name", name);
    out.Proxies[name] = *group;
  }

  std::vector<ProxyPtr> default_members;
  for (const std::string& name : all_proxies) {
    auto found = out.Proxies.find(name);
    if (found == out.Proxies.end()) continue;
    const ProxyPtr& p = found->second;
    if (p->Type() == AdapterType::Pass || p->Type() == AdapterType::PassRule) continue;
    default_members.push_back(p);
  }
  if (!parsers.NewCompatibleProvider) return Error::New("compatible providers are not available");
  auto default_provider = parsers.NewCompatibleProvider("default", std::move(default_members));
  if (!default_provider) return default_provider.error();
  out.Providers["default"] = *default_provider;

  if (!has_global) {
    Result<ProxyPtr> global = Error::New("selector groups are not available");
    if (parsers.NewGlobalSelector) {
      global = parsers.NewGlobalSelector(*default_provider, out.Proxies.at("COMPATIBLE"));
    }
    if (!global) return Errorf("new GLOBAL proxy group error: %w", global.error());
    out.Proxies["GLOBAL"] = *global;
  }

  if (Error err = ValidateDialerProxies(out.Proxies)) return err;
  return out;
}

}  // namespace tarsel::config
