/*
 * Forces two fixed flags into the [flags] table of a TOML text, working line by line and not
 * through a TOML parser. ApplyRequiredFlags copies the lines while it tracks the current section,
 * rewrites a required flag where it stands, and adds those still missing when the section ends. If
 * no such section was met, one is appended to the text. SectionName is called only on lines that
 * IsTOMLSection has accepted.
 */
#include "component/easytier/required_flags.h"

#include <array>
#include <set>
#include <utility>
#include <vector>

#include "common/utils/text.h"

namespace tarsel::component::easytier {

using common::utils::Trim;
using common::utils::TrimSpace;

namespace {

// Missing flags are added in this order. The values are bare TOML booleans, since FlagLine writes
// them without quotes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kRequiredFlags = {{
    {"no_tun", "true"},
    {"bind_device", "false"},
}};

std::string FlagLine(std::string_view key, std::string_view value) {
  return std::string(key) + " = " + std::string(value);
}

// The required flag of that key, or null.
const std::pair<std::string_view, std::string_view>* RequiredFlag(std::string_view key) {
  for (const auto& flag : kRequiredFlags) {
    if (flag.first == key) return &flag;
  }
  return nullptr;
}

// A header is "[name]" or "[[name]]", with nothing but a comment after it.
bool IsTOMLSection(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (t.empty() || t.front() != '[') return false;
  const bool array = t.starts_with("[[");
  const size_t close = t.find(array ? "]]" : "]");
  if (close == std::string_view::npos) return false;
  std::string_view rest = TrimSpace(t.substr(close + (array ? 2 : 1)));
  return rest.empty() || rest.front() == '#';
}

// Blanks inside the brackets stay part of the name: "[ flags ]" is not the flags section.
std::string_view SectionName(std::string_view line) {
  std::string_view t = TrimSpace(line);
  // Cuts after the first closing bracket, which also drops a comment. An array header keeps just
  // one of its two: "[[peer]] # c" becomes "[[peer]", and the code below strips that down to
  // "peer".
  t = TrimSpace(t.substr(0, t.find(']') + 1));
  if (t.starts_with("[[")) {
    t.remove_prefix(2);
  } else if (t.starts_with("[")) {
    t.remove_prefix(1);
  }
  if (t.ends_with("]]")) {
    t.remove_suffix(2);
  } else if (t.ends_with("]")) {
    t.remove_suffix(1);
  }
  return Trim(t, "\"'");
}

std::string_view FlagKey(std::string_view line) {
  const size_t eq = line.find('=');
  // An empty key matches no required flag, so lines without an equals sign are copied unchanged. A
  // commented-out "#no_tun = 1" has the key "#no_tun" and is copied as well.
  if (eq == std::string_view::npos) return {};
  return Trim(TrimSpace(line.substr(0, eq)), "\"'");
}

}  // namespace

std::string ApplyRequiredFlags(std::string_view toml) {
  std::vector<std::string> lines;
  // A final newline yields one last empty line, and an empty text yields a single empty line, so
  // the list always has an entry.
  for (size_t start = 0;;) {
    const size_t end = toml.find('\n', start);
    lines.emplace_back(toml.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<std::string> out;
  // A view into an element of `lines`, which must therefore not change while the loop below runs.
  std::string_view section;
  bool in_section = false;
  std::set<std::string_view> seen;
  bool had_flags = false;
  // Runs at each new header and once more after the loop, because a flags section that ends the
  // text has no header after it to close it.
  auto close_flags = [&] {
    if (!in_section || section != "flags") return;
    for (const auto& [key, value] : kRequiredFlags) {
      if (!seen.contains(key)) out.push_back(FlagLine(key, value));
    }
    had_flags = true;
  };
  for (const std::string& line : lines) {
    if (IsTOMLSection(line)) {
      close_flags();
      section = SectionName(line);
      in_section = true;
      seen.clear();
      out.push_back(line);
      continue;
    }
    if (in_section && section == "flags") {
      if (const auto* flag = RequiredFlag(FlagKey(line))) {
        out.push_back(FlagLine(flag->first, flag->second));
        // Stores the key from the constant table, whose text outlives the set.
        seen.insert(flag->first);
        continue;
      }
    }
    out.push_back(line);
  }
  close_flags();
  if (!had_flags) {
    // Text ending in "x = 2" gets a separating empty line; text that already ends in a newline has
    // a blank last entry and gets none.
    if (!out.empty() && !TrimSpace(out.back()).empty()) out.emplace_back();
    out.emplace_back("[flags]");
    for (const auto& [key, value] : kRequiredFlags)
      out.push_back(FlagLine(key, value));
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '\n';
    joined += out[i];
  }
  // For empty input this also removes the blank line left in front of the new section. The result
  // ends in exactly one newline.
  std::string text(TrimSpace(joined));
  text += '\n';
  return text;
}

}  // namespace tarsel::component::easytier
