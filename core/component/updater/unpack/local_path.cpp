/*
 * Turns an archive entry's name into a clean relative path or refuses it. LocalPath works on the
 * text alone and never looks at the disk, so links there are not its concern. The Windows rules
 * for separators, drives and device names apply on every platform. JoinForMessage serves error
 * texts: its result may lie outside the root.
 */
#include "component/updater/unpack/local_path.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <vector>

namespace tarsel::component::updater {

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, hence the unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Windows opens the device for these names whatever extension follows ("nul.txt") and
// whatever spaces trail them.
bool ReservedDeviceName(std::string_view component) {
  // "nul.txt.bak" is cut at its first dot to "nul", and "nul .txt" loses its trailing space too.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.remove_suffix(1);
  const std::string name = Upper(stem);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kPlain.begin(), kPlain.end(), name) != kPlain.end()) return true;
  // The length must be exactly 4: "Com1" is reserved, "com10" is not.
  if (name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0)) {
    return name[3] >= '1' && name[3] <= '9';
  }
  return false;
}

}  // namespace

std::optional<std::string> LocalPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string unified(name);
  // Done first, so that "..\x" is split and checked like "../x".
  std::replace(unified.begin(), unified.end(), '\\', '/');
  if (unified.front() == '/' || unified.find(':') != std::string::npos) return std::nullopt;
  if (unified.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // The equality admits the empty part after a trailing slash, which is then dropped: "dist/"
  // gives "dist".
  while (start <= unified.size()) {
    size_t end = unified.find('/', start);
    if (end == std::string::npos) end = unified.size();
    const std::string_view part(unified.data() + start, end - start);
    if (part == "..") {
      // Checked at each step: in "a/../../x" the first ".." removes "a" and the second finds
      // nothing left.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // Refused even if a later ".." would remove it, as in "nul/../a".
      if (ReservedDeviceName(part)) return std::nullopt;
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts)
    out += (out.empty() ? "" : "/") + part;
  return out;
}

std::string JoinForMessage(std::string_view root, std::string_view name) {
  std::filesystem::path joined(root);
  // Appending an absolute path would replace the root, so its leading slash is dropped: "/w" and
  // "/etc/x" give "/w/etc/x".
  joined /= std::filesystem::path(name).relative_path();
  return joined.lexically_normal().string();
}

}  // namespace tarsel::component::updater
