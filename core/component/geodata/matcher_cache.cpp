/*
 * Turns rule codes such as "!cn@ads" into matchers and keeps the results until they are cleared. A
 * site code is split into list name and attributes, and its matcher is built from a separately
 * cached record list, so "cn" and "cn@ads" read the file once between them. IP codes go straight
 * from the loader to a cached matcher. The loader and matcher settings are read at load time, so a
 * change does not touch what is already cached.
 */
#include <algorithm>
#include <map>
#include <mutex>

#include "common/unicode/lower.h"
#include "component/geodata/geodata.h"
#include "component/geodata/loader.h"
#include "constant/path.h"
#include "log/log.h"

namespace tarsel::component::geodata {

namespace {

// Guards the two names below. The getters return copies, so the lock is not held while a file
// loads.
std::mutex settings_mu;
std::string loader_name = "memconservative";
std::string site_matcher_name = "succinct";

std::string SiteMatcherName() {
  std::lock_guard lock(settings_mu);
  return site_matcher_name;
}

std::string LoaderName() {
  std::lock_guard lock(settings_mu);
  return loader_name;
}

// One load per key at a time; results stay until cleared, failures are forgotten so that the
// next caller tries again.
template <class T>
class LoadOnce {
 public:
  Result<T> Get(const std::string& key, const std::function<Result<T>()>& load) {
    std::shared_ptr<Entry> entry;
    {
      // The map lock covers only the slot lookup, so a slow load of one key does not hold up
      // others. It is released before the entry lock is taken; the failure path takes them the
      // other way round, so holding both here could deadlock.
      std::lock_guard lock(mu_);
      auto& slot = entries_[key];
      if (!slot) slot = std::make_shared<Entry>();
      entry = slot;
    }
    std::lock_guard lock(entry->mu);
    // A caller that waited on the entry lock finds the finished value here and does not load
    // again.
    if (entry->value) return *entry->value;
    Result<T> loaded = load();
    if (loaded) {
      entry->value = *loaded;
    } else {
      std::lock_guard map_lock(mu_);
      auto it = entries_.find(key);
      // Reset may have emptied the map during the load and another caller may have added a new
      // entry for the key, so only this call's own entry is erased.
      if (it != entries_.end() && it->second == entry) entries_.erase(it);
    }
    return loaded;
  }
  // Loads in progress keep their entry through the shared pointer and still return a result, but
  // later callers start afresh.
  void Reset() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  struct Entry {
    std::mutex mu;
    std::optional<T> value;
  };
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

// The caches are allocated once and not destroyed, so they stay usable while other static objects
// are torn down at exit.
LoadOnce<std::shared_ptr<const std::vector<router::Domain>>>& SiteLists() {
  static auto* cache = new LoadOnce<std::shared_ptr<const std::vector<router::Domain>>>();
  return *cache;
}
LoadOnce<router::DomainMatcherPtr>& SiteMatchers() {
  static auto* cache = new LoadOnce<router::DomainMatcherPtr>();
  return *cache;
}
LoadOnce<router::IPMatcherPtr>& IPMatchers() {
  static auto* cache = new LoadOnce<router::IPMatcherPtr>();
  return *cache;
}

std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Only the record's key is folded; `attr` must already be in lower case, as the parts cut from
// `lower` are.
bool HasAttribute(const router::Domain& d, const std::string& attr) {
  return std::any_of(d.AttributeKeys.begin(), d.AttributeKeys.end(),
                     [&](const std::string& k) { return common::unicode::ToLower(k) == attr; });
}

}  // namespace

void SetLoader(const std::string& name) {
  std::lock_guard lock(settings_mu);
  // The name is not checked here: an unknown one shows up as an error at the next load that is not
  // answered from the cache.
  loader_name = name == "memc" ? "memconservative" : name;
}

void SetSiteMatcher(const std::string& name) {
  std::lock_guard lock(settings_mu);
  site_matcher_name = name == "mph" || name == "hybrid" ? "mph" : "succinct";
}

Result<router::DomainMatcherPtr> LoadGeoSiteMatcher(const std::string& code) {
  std::string rest = code;
  // The negation is taken off before the key is formed, so "!cn" and "cn" share one cached matcher
  // and only the returned wrapper differs.
  const bool negate = !rest.empty() && rest[0] == '!';
  if (negate) rest.erase(0, 1);
  if (rest.empty()) return Error::New("country code could not be empty");
  const std::string lower = common::unicode::ToLower(rest);
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t next = lower.find('@', at);
    parts.push_back(lower.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  const std::string list = Trim(parts[0]);
  std::vector<std::string> attrs;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string a = Trim(parts[i]);
    if (!a.empty()) attrs.push_back(std::move(a));
  }
  if (list.empty()) return Errorf("empty listname in rule: %s", lower);
  // " CN@ads@ x" becomes "cn@ads,x". Empty attributes are dropped, so "cn@" has the same key as
  // "cn".
  std::string key = list;
  if (!attrs.empty()) {
    key += "@";
    for (size_t i = 0; i < attrs.size(); ++i)
      key += (i ? "," : "") + attrs[i];
  }
  auto matcher = SiteMatchers().Get(key, [&]() -> Result<router::DomainMatcherPtr> {
    log::Infoln("Load GeoSite rule: %s", key);
    auto records =
        SiteLists().Get(list, [&]() -> Result<std::shared_ptr<const std::vector<router::Domain>>> {
          auto loader = GetGeoDataLoader(LoaderName());
          if (!loader) return loader.error();
          auto domains = (*loader)->LoadSiteByPath(constant::GeoSiteDataName(), list);
          if (!domains) return domains.error();
          return std::make_shared<const std::vector<router::Domain>>(std::move(*domains));
        });
    if (!records) return records.error();
    std::vector<router::Domain> kept;
    if (!attrs.empty()) {
      for (const auto& d : **records) {
        // A record must carry all the attributes. If none does, a matcher is still built from the
        // empty list, with a warning instead of an error.
        if (std::all_of(attrs.begin(), attrs.end(),
                        [&](const std::string& a) { return HasAttribute(d, a); })) {
          kept.push_back(d);
        }
      }
      if (kept.empty()) log::Warnln("attribute match no rule: geosite: %s", lower);
    } else {
      if (lower.find('@') != std::string::npos) log::Warnln("empty attribute list: %s", lower);
      kept = **records;
    }
    if (SiteMatcherName() == "mph") return router::NewMphMatcherGroup(kept);
    return router::NewSuccinctMatcherGroup(kept);
  });
  if (!matcher) return matcher.error();
  return negate ? router::NewNotDomainMatcherGroup(*matcher) : *matcher;
}

Result<router::IPMatcherPtr> LoadGeoIPMatcher(const std::string& code) {
  std::string rest = code;
  const bool negate = !rest.empty() && rest[0] == '!';
  if (negate) rest.erase(0, 1);
  if (rest.empty()) return Error::New("country code could not be empty");
  const std::string lower = common::unicode::ToLower(rest);
  auto matcher = IPMatchers().Get(lower, [&]() -> Result<router::IPMatcherPtr> {
    log::Infoln("Load GeoIP rule: %s", lower);
    auto loader = GetGeoDataLoader(LoaderName());
    if (!loader) return loader.error();
    auto cidrs = (*loader)->LoadIPByPath(constant::GeoIPDataName(), lower);
    if (!cidrs) return cidrs.error();
    return router::NewGeoIPMatcher(*cidrs);
  });
  if (!matcher) {
    log::Warnln("Load GeoIP rule: %s", lower);
    return matcher.error();
  }
  return negate ? router::NewNotIpMatcherGroup(*matcher) : *matcher;
}

void ClearGeoSiteCache() {
  // Lists go first: in the opposite order, a load between the two calls could build a matcher from
  // the old list and leave it cached.
  SiteLists().Reset();
  SiteMatchers().Reset();
}

void ClearGeoIPCache() {
  IPMatchers().Reset();
}

// Checks a file by loading its "CN" entry, so a file without that entry fails. A cached matcher
// answers without reading the file; clear the cache first to check a file replaced on disk.
// Failures are not kept, so a repeated check reads again.
Error Verify(const std::string& name) {
  if (name == constant::GeoSiteDataName()) {
    auto m = LoadGeoSiteMatcher("CN");
    return m ? Error{} : m.error();
  }
  if (name == constant::GeoIPDataName()) {
    auto m = LoadGeoIPMatcher("CN");
    return m ? Error{} : m.error();
  }
  return Error::New("not support name");
}

}  // namespace tarsel::component::geodata
