#include "adapter/provider/proxies_parser.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "adapter/convert/converter.h"
#include "adapter/name_pattern.h"
#include "adapter/parser.h"
#include "common/strfmt/sprintf.h"
#include "common/structure/value.h"
#include "common/utils/text.h"
#include "component/age/age.h"
#include "component/age/identity.h"

namespace tarsel::adapter::provider {

namespace {

using common::structure::Value;

// Share links Base64-encoded as a whole (standard alphabet, possibly wrapped into lines). Read
// as YAML such content is one plain scalar, a text: at least 16 characters with a letter other
// than "e" cannot be a number, a boolean or null, and none of the characters is an indicator.
bool IsBase64Text(std::string_view content) {
  size_t characters = 0;
  bool word = false;
  for (const char c : content) {
    if (c == '\r' || c == '\n') continue;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '/' && c != '=') return false;
    word = word || (letter && c != 'e' && c != 'E');
    ++characters;
  }
  return characters >= 16 && word;
}

// The "proxies" list of a YAML document: none when the document has no such key (or it is
// null), an error when the document is no proxy list at all.
Result<std::optional<Value::List>> ReadProxySchema(std::string_view content) {
  // Known without building the document: a large subscription read as one YAML scalar would be
  // held several times over.
  if (IsBase64Text(content)) return Error::New("yaml: cannot unmarshal string into a proxy list");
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
    if (options_.ExcludeType.empty()) return;
    for (const std::string_view type : common::utils::SplitAll(options_.ExcludeType, "|"))
      exclude_types_.emplace_back(type);
  }

  Result<ProxyList> operator()(const std::string& content) const {
    // Armoured age content is decrypted with the provider's key; anything else is read in place.
    std::optional<std::string> decrypted;
    if (component::age::IsArmored(content)) {
      Result<std::string> plain = component::age::DecryptBytes(content, {options_.AgeSecretKey});
      if (!plain.ok()) return Errorf("decrypt config error: %w", plain.error());
      decrypted = std::move(*plain);
    }
    const std::string_view text = decrypted ? std::string_view(*decrypted) : content;
    Selection picked;
    Result<std::optional<Value::List>> schema = ReadProxySchema(text);
    if (schema.ok()) {
      if (!*schema) return Error::New("file must have a `proxies` field");
      if (Error err = SelectAll(**schema, picked)) return err;
    } else if (passes() == 1) {
      // Share links in one pass: each entry is built as soon as its line is converted, so a
      // large subscription never exists as a whole list of entries.
      size_t k = 0;
      bool offered = false;
      Error err = adapter::convert::ConvertsV2RayEach(text, [&](Value& entry) {
        offered = true;
        return Offer(entry, k++, 0, picked);
      });
      if (err && !offered) return Errorf("%w, %w", schema.error(), err);
      if (err) return err;
    } else {
      Result<std::vector<Value>> converted = adapter::convert::ConvertsV2Ray(text);
      if (!converted.ok()) return Errorf("%w, %w", schema.error(), converted.error());
      if (Error err = SelectAll(*converted, picked)) return err;
    }
    if (picked.out.empty()) {
      if (!options_.Filter.empty())
        return Error::New("doesn't match any proxy, please check your filter");
      return Error::New("file doesn't have any proxy");
    }
    return std::move(picked.out);
  }

 private:
  // What one content has given so far.
  struct Selection {
    ProxyList out;
    std::vector<bool> taken;  // by entry position; only needed when there are several passes
    std::unordered_set<std::string> names;
  };

  // An empty filter text is one pattern that matches every name.
  size_t passes() const { return filters_.empty() ? 1 : filters_.size(); }

  Error SelectAll(Value::List& entries, Selection& picked) const {
    picked.taken.assign(entries.size(), false);
    for (size_t pass = 0; pass < passes(); ++pass) {
      for (size_t k = 0; k < entries.size(); ++k) {
        if (picked.taken[k]) continue;
        if (Error err = Offer(entries[k], k, pass, picked)) return err;
        // An entry no later pass looks at is dropped now rather than beside the whole result.
        if (picked.taken[k] || pass + 1 == passes()) entries[k] = Value();
      }
    }
    return {};
  }

  // Entry `k` in pass `pass`: skipped, or built and taken, or the error that fails the content.
  Error Offer(Value& entry, size_t k, size_t pass, Selection& picked) const {
    if (!exclude_types_.empty()) {
      const Value* type = entry.Find("type");
      if (type == nullptr || type->kind() != Value::Kind::String) return {};
      for (const std::string& t : exclude_types_)
        if (common::utils::EqualFold(t, type->AsString())) return {};
    }
    const Value* name_value = entry.Find("name");
    if (name_value == nullptr || name_value->kind() != Value::Kind::String) return {};
    std::string name = name_value->AsString();
    for (const auto& pattern : excludes_)
      if (pattern->Match(name)) return {};
    if (!filters_.empty() && !filters_[pass]->Match(name)) return {};
    if (picked.names.contains(name)) return {};

    if (!options_.DialerProxy.empty())
      entry.Set("dialer-proxy", Value::String(options_.DialerProxy));
    if (options_.Override) {
      if (Error err = options_.Override->Apply(entry))
        return Errorf("proxy %d override error: %w", k, err);
    }
    auto proxy =
        ParseProxy(entry, {WithTunnelForAPI(options_.Tunnel), WithProviderName(options_.Name)});
    if (!proxy.ok()) return Errorf("proxy %d error: %w", k, proxy.error());
    if (k < picked.taken.size()) picked.taken[k] = true;
    picked.names.insert(std::move(name));
    picked.out.push_back(std::move(*proxy));
    return {};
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
