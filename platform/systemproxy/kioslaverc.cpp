#include "platform/systemproxy/kioslaverc.h"

#include <charconv>
#include <vector>

namespace platform::systemproxy {
namespace {

constexpr std::string_view kProxyGroup = "Proxy Settings";
constexpr std::string_view kTypeKey = "ProxyType";
constexpr std::string_view kHttpKey = "httpProxy";
constexpr std::string_view kHttpsKey = "httpsProxy";
constexpr std::string_view kNoProxyKey = "NoProxyFor";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// One line of the file without its "\n".
struct KioLine {
  std::string_view text;
  bool ends_with_newline = false;
};

std::vector<KioLine> SplitKioLines(std::string_view content) {
  std::vector<KioLine> lines;
  while (!content.empty()) {
    const auto end = content.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({content, false});
      break;
    }
    lines.push_back({content.substr(0, end), true});
    content.remove_prefix(end + 1);
  }
  return lines;
}

// A group header: "[Name]" possibly followed by "[$i]" (immutable) or subgroup parts.
struct GroupHeader {
  bool is_header = false;
  bool is_proxy_group = false;
  bool immutable = false;
};

GroupHeader ReadGroupHeader(std::string_view line) {
  line = TrimBlanks(line);
  GroupHeader header;
  if (line.empty() || line.front() != '[') return header;
  header.is_header = true;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return header;
  const std::string_view name = line.substr(1, close - 1);
  std::string_view rest = line.substr(close + 1);
  // "[$i]" alone, before every group, makes the whole file immutable.
  if (name == "$i") {
    header.immutable = true;
    return header;
  }
  if (name != kProxyGroup) return header;
  if (rest.empty()) {
    header.is_proxy_group = true;
  } else if (rest == "[$i]") {
    header.is_proxy_group = true;
    header.immutable = true;
  }
  return header;
}

// A "key[flags]=value" line.
struct KioEntry {
  bool is_entry = false;
  std::string_view key;
  bool localized = false;  // "key[de]=...": a translation, never ours
  bool immutable = false;  // "key[$i]=..."
  std::string_view raw_value;
};

KioEntry ReadEntry(std::string_view line) {
  KioEntry entry;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return entry;
  std::string_view left = TrimBlanks(line.substr(0, equals));
  const auto bracket = left.find('[');
  entry.key = TrimBlanks(left.substr(0, bracket));
  if (bracket != std::string_view::npos) {
    std::string_view flags = left.substr(bracket);
    while (!flags.empty() && flags.front() == '[') {
      const auto close = flags.find(']');
      if (close == std::string_view::npos) break;
      const std::string_view flag = flags.substr(1, close - 1);
      if (!flag.empty() && flag.front() == '$') {
        if (flag.find('i') != std::string_view::npos) entry.immutable = true;
      } else {
        entry.localized = true;
      }
      flags.remove_prefix(close + 1);
    }
  }
  entry.is_entry = !entry.key.empty();
  entry.raw_value = TrimBlanks(line.substr(equals + 1));
  return entry;
}

// KConfig's escapes, plus "\," for a comma inside one element of a list.
std::string EscapeKioValue(std::string_view value, bool list_element) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ',':
        out += list_element ? "\\," : ",";
        break;
      default:
        out += c;
    }
  }
  // KConfig trims values: blanks at either end survive only as "\s".
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  if (!out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "\\s");
  return out;
}

// Unescapes `raw`; with `list`, splits it at commas that are not escaped.
std::vector<std::string> UnescapeKioValue(std::string_view raw, bool list) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == ',' && list) {
      parts.emplace_back();
      continue;
    }
    if (c != '\\' || i + 1 == raw.size()) {
      parts.back() += c;
      continue;
    }
    const char next = raw[++i];
    switch (next) {
      case 'n':
        parts.back() += '\n';
        break;
      case 't':
        parts.back() += '\t';
        break;
      case 'r':
        parts.back() += '\r';
        break;
      case 's':
        parts.back() += ' ';
        break;
      default:
        parts.back() += next;  // "\\", "\," and unknown escapes keep the character
    }
  }
  return parts;
}

std::string UnescapeOne(std::string_view raw) {
  return UnescapeKioValue(raw, false).front();
}

// "http://host port", "http://host:port", "host:port", "[::1]:port".
void ReadProxyAddress(std::string_view value, ProxySetting& setting) {
  if (const auto scheme = value.find("://"); scheme != std::string_view::npos)
    value.remove_prefix(scheme + 3);
  std::string_view host = value;
  std::string_view port;
  if (const auto blank = value.find(' '); blank != std::string_view::npos) {
    host = value.substr(0, blank);
    port = TrimBlanks(value.substr(blank + 1));
  } else {
    const auto bracket = value.rfind(']');
    const auto colon = value.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
    }
  }
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  setting.host = std::string(host);
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parsed);
  setting.port = (error == std::errc{} && end == port.data() + port.size() && parsed <= 65535)
                     ? static_cast<std::uint16_t>(parsed)
                     : 0;
}

// `content` with every plain line of `keys` in the proxy group removed and `new_lines` written
// at the end of the group's first section (a new section at the end when there is none).
std::optional<std::string> RewriteProxyGroup(std::string_view content,
                                             const std::vector<std::string_view>& keys,
                                             const std::string& new_lines) {
  const auto lines = SplitKioLines(content);
  bool in_proxy_group = false;
  bool seen_group = false;
  std::optional<std::size_t> insert_after;  // index of the last kept line of the first section
  std::vector<bool> keep(lines.size(), true);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const GroupHeader header = ReadGroupHeader(lines[i].text);
    if (header.is_header) {
      if (header.immutable && (header.is_proxy_group || !seen_group)) return std::nullopt;
      seen_group = true;
      in_proxy_group = header.is_proxy_group;
      if (in_proxy_group && !insert_after) insert_after = i;
      continue;
    }
    if (!in_proxy_group) continue;
    const KioEntry entry = ReadEntry(lines[i].text);
    if (!entry.is_entry || entry.localized) continue;
    bool ours = false;
    for (auto key : keys)
      ours = ours || entry.key == key;
    if (!ours) continue;
    if (entry.immutable) return std::nullopt;
    keep[i] = false;
  }
  // Within the first section, new keys go after its last non-blank line that stays.
  if (insert_after) {
    for (std::size_t i = *insert_after + 1; i < lines.size(); ++i) {
      if (ReadGroupHeader(lines[i].text).is_header) break;
      if (keep[i] && !TrimBlanks(lines[i].text).empty()) insert_after = i;
    }
  }

  std::string out;
  out.reserve(content.size() + new_lines.size() + 32);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (keep[i]) {
      out += lines[i].text;
      if (lines[i].ends_with_newline || (insert_after && *insert_after == i)) out += '\n';
    }
    if (insert_after && *insert_after == i) out += new_lines;
  }
  if (!insert_after) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    out += '[';
    out += kProxyGroup;
    out += "]\n";
    out += new_lines;
  }
  return out;
}

}  // namespace

ProxySetting ReadKioslaverc(std::string_view content) {
  ProxySetting setting;
  bool in_proxy_group = false;
  for (const auto& line : SplitKioLines(content)) {
    const GroupHeader header = ReadGroupHeader(line.text);
    if (header.is_header) {
      in_proxy_group = header.is_proxy_group;
      continue;
    }
    if (!in_proxy_group) continue;
    const KioEntry entry = ReadEntry(line.text);
    if (!entry.is_entry || entry.localized) continue;
    if (entry.key == kTypeKey) {
      setting.enabled = UnescapeOne(entry.raw_value) == std::to_string(kKioManualProxy);
    } else if (entry.key == kHttpKey) {
      ReadProxyAddress(UnescapeOne(entry.raw_value), setting);
    } else if (entry.key == kNoProxyKey) {
      setting.bypass.clear();
      for (const auto& part : UnescapeKioValue(entry.raw_value, true)) {
        const auto trimmed = TrimBlanks(part);
        if (!trimmed.empty()) setting.bypass.emplace_back(trimmed);
      }
    }
  }
  return setting;
}

std::optional<std::string> EnableInKioslaverc(std::string_view content, const std::string& host,
                                              std::uint16_t port,
                                              const std::vector<std::string>& bypass) {
  const std::string address = EscapeKioValue("http://" + host + " " + std::to_string(port), false);
  std::string no_proxy;
  for (const auto& entry : bypass) {
    const auto trimmed = TrimBlanks(entry);
    if (trimmed.empty()) continue;
    if (!no_proxy.empty()) no_proxy += ',';
    no_proxy += EscapeKioValue(trimmed, true);
  }
  std::string lines;
  lines += std::string(kTypeKey) + "=" + std::to_string(kKioManualProxy) + "\n";
  lines += std::string(kHttpKey) + "=" + address + "\n";
  lines += std::string(kHttpsKey) + "=" + address + "\n";
  lines += std::string(kNoProxyKey) + "=" + no_proxy + "\n";
  return RewriteProxyGroup(content, {kTypeKey, kHttpKey, kHttpsKey, kNoProxyKey}, lines);
}

std::optional<std::string> DisableInKioslaverc(std::string_view content) {
  return RewriteProxyGroup(content, {kTypeKey},
                           std::string(kTypeKey) + "=" + std::to_string(kKioNoProxy) + "\n");
}

}  // namespace platform::systemproxy
