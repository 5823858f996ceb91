#include "rules/provider/rules_parse.h"

#include <optional>

#include <yaml-cpp/yaml.h>

#include "rules/provider/trs_reader.h"

namespace tarsel::rules::provider {

namespace {

constexpr std::string_view kSpaces = " \t\n\v\f\r";

std::string_view TrimSpace(std::string_view s) {
  const size_t b = s.find_first_not_of(kSpaces);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kSpaces);
  return s.substr(b, e - b + 1);
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// The two lists of a YAML rule-set document; absent when the text does not decode as one.
struct RulePayload {
  std::vector<std::string> payload;
  std::vector<std::string> rules;
};

// A list of texts; any scalar is taken as written, a null item as the empty text.
bool DecodeTexts(const YAML::Node& node, std::vector<std::string>& out) {
  out.clear();
  if (!node || node.IsNull()) return true;
  if (!node.IsSequence()) return false;
  for (const YAML::Node& item : node) {
    if (item.IsNull()) {
      out.emplace_back();
    } else if (item.IsScalar()) {
      out.push_back(item.Scalar());
    } else {
      return false;
    }
  }
  return true;
}

std::optional<RulePayload> DecodePayload(const std::string& text) {
  try {
    const YAML::Node root = YAML::Load(text);
    if (!root || root.IsNull()) return RulePayload{};
    if (!root.IsMap()) return std::nullopt;
    RulePayload out;
    if (!DecodeTexts(root["payload"], out.payload)) return std::nullopt;
    if (!DecodeTexts(root["rules"], out.rules)) return std::nullopt;
    return out;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

// The item of a list line that YAML would read as exactly that text: "- x", "- 'x'" or
// "- \"x\"" with nothing YAML gives a meaning to. Anything else goes through the YAML
// decoder. Only used below a header "payload:" or "rules:" that starts its line.
std::optional<std::string_view> PlainItem(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ')
    ++i;
  if (line.substr(i, 2) != "- ") return std::nullopt;
  std::string_view item = line.substr(i + 2);
  const size_t end = item.find_last_not_of(" \r\n");
  if (end == std::string_view::npos) return std::nullopt;
  item = item.substr(0, end + 1);
  while (!item.empty() && item.front() == ' ')
    item.remove_prefix(1);
  if (item.size() >= 2 && (item.front() == '\'' || item.front() == '"') &&
      item.back() == item.front()) {
    const std::string_view inner = item.substr(1, item.size() - 2);
    if (inner.find_first_of("'\"\\\r\n") != std::string_view::npos) return std::nullopt;
    return inner;
  }
  if (item == "null" || item == "Null" || item == "NULL" || item == "~") return std::nullopt;
  for (size_t k = 0; k < item.size(); ++k) {
    const char c = item[k];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '+' || c == '_' || c == '/' || (c == '-' && k > 0);
    if (!plain) return std::nullopt;
  }
  return item;
}

Result<StrategyPtr> ParseYaml(std::string_view content, RuleStrategy& strategy) {
  std::string buffer;
  std::optional<size_t> header;
  bool plain_items = false;  // the header is a bare "payload:" or "rules:" at the line start
  for (size_t at = 0; at < content.size();) {
    const size_t nl = content.find('\n', at);
    const size_t next = nl == std::string_view::npos ? content.size() : nl + 1;
    const std::string_view line = content.substr(at, next - at);
    at = next;
    const std::string_view trimmed = TrimSpace(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (!header) {
      buffer.assign(line);
      const size_t cut = buffer.size();
      buffer += "  - ''";
      auto decoded = DecodePayload(buffer);
      buffer.resize(cut);
      if (decoded && (!decoded->payload.empty() || !decoded->rules.empty())) {
        header = cut;
        plain_items = (trimmed == "payload:" || trimmed == "rules:") && line.front() != ' ' &&
                      line.front() != '\t';
      } else {
        buffer.clear();
      }
      continue;
    }
    if (plain_items) {
      if (auto item = PlainItem(line)) {
        if (!item->empty()) strategy.Insert(std::string(*item));
        continue;
      }
    }
    buffer.append(line);
    auto decoded = DecodePayload(buffer);
    buffer.resize(*header);
    if (!decoded) continue;
    std::string entry;
    if (!decoded->rules.empty()) entry = decoded->rules.front();
    if (!decoded->payload.empty()) entry = decoded->payload.front();
    if (!entry.empty()) strategy.Insert(entry);
  }
  // Whatever the last byte: content without a header is not a rule set (an HTML error page
  // served with 200 must not empty a provider).
  if (!header) return Error::New("file must have a `payload` field");
  return StrategyPtr{};
}

// A captive portal or an error page served with 200 is not a rule list: refused, so that the
// provider keeps its last good set instead of a set of nothing (or of the page's lines). No
// rule starts with '<', and a list none of whose lines is a rule is no list.
Error ParseText(std::string_view content, RuleStrategy& strategy) {
  bool any_line = false;
  for (size_t at = 0; at < content.size();) {
    const size_t nl = content.find('\n', at);
    const size_t next = nl == std::string_view::npos ? content.size() : nl + 1;
    const std::string_view line = TrimSpace(content.substr(at, next - at));
    at = next;
    if (line.empty() || StartsWith(line, "#") || StartsWith(line, "//")) continue;
    if (!any_line && line.front() == '<')
      return Error::New("content is a markup page, not a rule list");
    any_line = true;
    strategy.Insert(std::string(line));
  }
  if (any_line && strategy.Count() == 0) return Error::New("content has no valid rule");
  return {};
}

}  // namespace

Result<StrategyPtr> RulesParse(std::string_view content, StrategyPtr strategy, RuleFormat format) {
  if (!strategy) return Error::New("invalid format");
  strategy->Reset();
  switch (format) {
    case RuleFormat::TRSRule:
      return RulesTrsParse(content, std::move(strategy));
    case RuleFormat::TextRule:
      if (Error err = ParseText(content, *strategy)) return err;
      break;
    case RuleFormat::YamlRule: {
      auto parsed = ParseYaml(content, *strategy);
      if (!parsed) return parsed.error();
      break;
    }
    default:
      return Error::New("invalid format");
  }
  strategy->FinishInsert();
  return strategy;
}

StrategyPtr RulesParseInline(const std::vector<std::string>& payload, StrategyPtr strategy) {
  if (!strategy) return strategy;
  strategy->Reset();
  for (const std::string& item : payload) {
    if (!item.empty()) strategy->Insert(item);
  }
  strategy->FinishInsert();
  return strategy;
}

}  // namespace tarsel::rules::provider
