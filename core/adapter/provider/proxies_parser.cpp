#include "adapter/provider/proxies_parser.h"

#include <cctype>
#include <set>
#include <utility>

#include "adapter/name_pattern.h"
#include "adapter/parser.h"
#include "common/convert/converter.h"
#include "common/strfmt/sprintf.h"
#include "common/structure/value.h"
#include "component/age/age.h"
#include "component/age/identity.h"

namespace tarsel::adapter::provider {

namespace {

using common::structure::Value;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The "proxies" list of a YAML document: none when the document has no such key (or it is
// null), an error when the document is no proxy list at all.
Result<std::optional<Value::List>> ReadProxySchema(const std::string& content) {
  Result<Value> doc = common::structure::FromYAML(content);
  if (!doc.ok()) return doc.error();
  if (doc->IsNull()) return std::optional<Value::List>();
  if (doc->kind() != Value::Kind::Map) {
    return Error::New(Sprintf("yaml: cannot unmarshal %s into a proxy list", doc->KindName()));
  }
  // Find's answer (the last "proxies" key), writable so that its list can move out.
  Value* proxies = const_cast<Value*>(std::as_const(*doc).Find("proxies"));
  if (proxies == nullptr || proxies->IsNull()) return std::optional<Value::List>();
  if (proxies->kind() != Value::Kind::List) {
    return Error::New(Sprintf("yaml: cannot unmarshal %s into proxies", proxies->KindName()));
  }
  for (const Value& entry : proxies->AsList()) {
    if (entry.kind() != Value::Kind::Map) {
      return Error::New(Sprintf("yaml: cannot unmarshal %s into a proxy", entry.KindName()));
    }
  }
  // The document is dropped here: its list moves out rather than being copied entry by entry.
  return std::optional<Value::List>(std::move(proxies->AsList()));
}

class Parser {
 public:
  Parser(ProxiesParserOptions options, NamePatterns filters, NamePatterns excludes)
      : options_(std::move(options)), filters_(std::move(filters)), excludes_(std::move(excludes)) {
    if (!options_.ExcludeType.empty()) exclude_types_ = Split(options_.ExcludeType, '|');
  }

  Result<ProxyList> operator()(const std::string& content) const {
    // Armoured age content is decrypted with the provider's key; anything else passes as it is.
    Result<std::string> plain = component::age::DecryptBytes(content, {options_.AgeSecretKey});
    if (!plain.ok()) return Errorf("decrypt config error: %w", plain.error());
    Result<std::optional<Value::List>> schema = ReadProxySchema(*plain);
    std::optional<Value::List> entries;
    if (schema.ok()) {
      entries = std::move(*schema);
    } else {
      Result<std::vector<Value>> converted = common::convert::ConvertsV2Ray(*plain);
      if (!converted.ok()) return Errorf("%w, %w", schema.error(), converted.error());
      entries = std::move(*converted);
    }
    if (!entries) return Error::New("file must have a `proxies` field");
    return Select(*entries);
  }

 private:
  Result<ProxyList> Select(Value::List& entries) const {
    ProxyList out;
    std::set<size_t> taken;
    std::set<std::string> names;
    // An empty filter text is one pattern that matches every name.
    const size_t passes = filters_.empty() ? 1 : filters_.size();
    for (size_t pass = 0; pass < passes; ++pass) {
      for (size_t k = 0; k < entries.size(); ++k) {
        Value& entry = entries[k];
        if (!exclude_types_.empty()) {
          const Value* type = entry.Find("type");
          if (type == nullptr || type->kind() != Value::Kind::String) continue;
          bool excluded = false;
          for (const std::string& t : exclude_types_)
            excluded = excluded || EqualFold(t, type->AsString());
          if (excluded) continue;
        }
        const Value* name_value = entry.Find("name");
        if (name_value == nullptr || name_value->kind() != Value::Kind::String) continue;
        const std::string name = name_value->AsString();
        bool excluded = false;
        for (const auto& pattern : excludes_)
          excluded = excluded || pattern->Match(name);
        if (excluded) continue;
        if (!filters_.empty() && !filters_[pass]->Match(name)) continue;
        if (taken.contains(k) || names.contains(name)) continue;

        if (!options_.DialerProxy.empty())
          entry.Set("dialer-proxy", Value::String(options_.DialerProxy));
        if (options_.Override) {
          if (Error err = options_.Override->Apply(entry))
            return Errorf("proxy %d override error: %w", k, err);
        }
        auto proxy =
            ParseProxy(entry, {WithTunnelForAPI(options_.Tunnel), WithProviderName(options_.Name)});
        if (!proxy.ok()) return Errorf("proxy %d error: %w", k, proxy.error());
        taken.insert(k);
        names.insert(name);
        out.push_back(std::move(*proxy));
      }
    }
    if (out.empty()) {
      if (!options_.Filter.empty())
        return Error::New("doesn't match any proxy, please check your filter");
      return Error::New("file doesn't have any proxy");
    }
    return out;
  }

  const ProxiesParserOptions options_;
  const NamePatterns filters_;
  const NamePatterns excludes_;
  std::vector<std::string> exclude_types_;
};

}  // namespace

Result<ProxiesParser> NewProxiesParser(ProxiesParserOptions options) {
  Result<NamePatterns> excludes = CompileNamePatterns(options.ExcludeFilter);
  if (!excludes.ok()) return Errorf("invalid excludeFilter regex: %w", excludes.error());
  Result<NamePatterns> filters = CompileNamePatterns(options.Filter);
  if (!filters.ok()) return Errorf("invalid filter regex: %w", filters.error());
  if (!options.AgeSecretKey.empty()) {
    auto identities = component::age::parseIdentities(options.AgeSecretKey);
    if (!identities.ok()) return Errorf("invalid age-secret-key: %w", identities.error());
  }
  auto parser =
      std::make_shared<const Parser>(std::move(options), std::move(*filters), std::move(*excludes));
  return ProxiesParser([parser](const std::string& content) { return (*parser)(content); });
}

}  // namespace tarsel::adapter::provider
