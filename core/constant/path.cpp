#include "constant/path.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "common/strfmt/sprintf.h"
#include "common/utils/hash.h"
#include "common/utils/text.h"

namespace tarsel::constant {
namespace fs = std::filesystem;

namespace {

std::mutex names_mu;
std::string geoip_name = "GeoIP.dat";
std::string geosite_name = "GeoSite.dat";
std::string asn_name = "ASN.mmdb";
std::string bundle_name = "BundleTRS.7z";

std::string LoadName(const std::string& name) {
  std::lock_guard lock(names_mu);
  return name;
}

void StoreName(std::string& name, std::string value) {
  std::lock_guard lock(names_mu);
  name = std::move(value);
}

std::string UserHomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  std::error_code ec;
  return fs::current_path(ec).string();
}

// The real location of the absolute path `p`: every symbolic link on the way is followed, even
// one whose target does not exist yet (writing through it would create the target), while
// components that do not exist are taken as written. Empty after too many links (a loop).
std::optional<fs::path> RealLocation(const fs::path& p, int links_left = 40) {
  fs::path result = p.root_path();
  for (const auto& part : p.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    fs::path next = result / part;
    std::error_code ec;
    if (fs::symlink_status(next, ec).type() == fs::file_type::symlink) {
      if (--links_left < 0) return std::nullopt;
      fs::path target = fs::read_symlink(next, ec);
      if (ec) return std::nullopt;
      auto real = RealLocation(target.is_absolute() ? target : result / target, links_left);
      if (!real) return std::nullopt;
      result = *real;
    } else {
      result = next;
    }
  }
  return result;
}

// True when `target` lies at or below `dir`: the relative path is not empty, not absolute and
// does not start with "..".
bool IsLocalTo(const fs::path& target, const fs::path& dir) {
  const fs::path rel = target.lexically_relative(dir);
  if (rel.empty() || rel.is_absolute()) return false;
  return *rel.begin() != "..";
}

// The first non-directory entry of `dir`, in byte order, whose name matches one of `names`
// case-insensitively; "" when the directory cannot be read, nullopt when nothing matches.
std::optional<std::string> FindDataFile(const std::string& dir,
                                        std::initializer_list<std::string_view> names,
                                        bool& unreadable) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    unreadable = true;
    return std::nullopt;
  }
  std::vector<std::string> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The entry's own type, as listed: a link to a directory is not a directory here.
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
    files.push_back(it->path().filename().string());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    for (auto name : names) {
      if (common::utils::EqualFold(file, name)) return file;
    }
  }
  return std::nullopt;
}

std::string Join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// The path in `home` of the data file FindDataFile finds there, whose name is then remembered in
// `name`; when there is none, the path of `missing` (nullptr: the name remembered last); "" when
// `home` cannot be read.
std::string LocateDataFile(const std::string& home, std::initializer_list<std::string_view> names,
                           std::string& name, const char* missing) {
  bool unreadable = false;
  auto found = FindDataFile(home, names, unreadable);
  if (unreadable) return "";
  if (!found) return Join(home, missing != nullptr ? std::string(missing) : LoadName(name));
  StoreName(name, *found);
  return Join(home, *found);
}

}  // namespace

namespace path_detail {

std::vector<std::string> SplitSafePaths(std::string_view list, bool windows) {
  std::vector<std::string> raw;
  if (windows) {
    std::string current;
    bool quoted = false;
    for (char c : list) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ';' && !quoted) {
        raw.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    raw.push_back(std::move(current));
  } else {
    for (std::string_view entry : common::utils::SplitAll(list, ":"))
      raw.emplace_back(entry);
  }
  std::vector<std::string> out;
  for (const auto& entry : raw) {
    std::string trimmed(common::utils::TrimSpace(entry));
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

bool ParseSkipSafePathCheck(std::string_view value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  return false;
}

}  // namespace path_detail

Path::Path(std::string home_dir, bool allow_unsafe_path, std::vector<std::string> safe_paths)
    : home_dir_(std::move(home_dir)),
      allow_unsafe_path_(allow_unsafe_path),
      safe_paths_(std::move(safe_paths)) {}

Path Path::FromEnvironment() {
  const std::string user_home = UserHomeDir();
  const char* skip = std::getenv("SKIP_SAFE_PATH_CHECK");
  const bool allow_unsafe = skip && path_detail::ParseSkipSafePathCheck(skip);

  std::string home = user_home + "/.config/tarsel";
  std::error_code ec;
  if (!fs::exists(home, ec)) {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) home = std::string(xdg) + "/tarsel";
  }

  std::vector<std::string> safe;
  if (const char* list = std::getenv("SAFE_PATHS")) {
    safe = path_detail::SplitSafePaths(list, /*windows=*/false);
  }
  return Path(std::move(home), allow_unsafe, std::move(safe));
}

std::string Path::HomeDir() const {
  std::shared_lock lock(mu_);
  return home_dir_;
}

void Path::SetHomeDir(std::string dir) {
  std::unique_lock lock(mu_);
  home_dir_ = std::move(dir);
}

std::string Path::Resolve(std::string_view path) const {
  const fs::path p(path);
  if (p.is_absolute()) return std::string(path);
  std::string joined = (fs::path(HomeDir()) / p).lexically_normal().string();
  // Cleaned paths carry no trailing separator ("rules/" and "." resolve to a directory name).
  while (joined.size() > 1 && joined.back() == '/')
    joined.pop_back();
  return joined;
}

bool Path::IsSafePath(std::string_view path) const {
  if (allow_unsafe_path_) return true;
  // Compare where the path really leads, so a symbolic link inside a safe directory that
  // points elsewhere does not count as inside it.
  std::error_code ec;
  const auto target = RealLocation(fs::absolute(Resolve(path), ec));
  if (ec || !target) return false;
  for (const auto& dir : SafePaths()) {
    const auto real_dir = RealLocation(fs::absolute(dir, ec));
    if (ec) continue;
    if (real_dir && IsLocalTo(*target, *real_dir)) return true;
  }
  return false;
}

std::vector<std::string> Path::SafePaths() const {
  std::vector<std::string> out{HomeDir()};
  out.insert(out.end(), safe_paths_.begin(), safe_paths_.end());
  return out;
}

Error Path::ErrNotSafePath(std::string_view path) const {
  std::string list = "[";
  const auto dirs = SafePaths();
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (i) list += ' ';
    list += dirs[i];
  }
  list += ']';
  return Error::New(Sprintf(
      "path is not subpath of home directory or SAFE_PATHS: %s \n allowed paths: %s", path, list));
}

std::string Path::GetPathByHash(std::string_view dir, std::string_view key) const {
  const std::string digest = common::utils::MakeHash(key).String();
  return (fs::path(HomeDir()) / fs::path(dir) / digest).string();
}

std::string Path::Cache() const {
  return Join(HomeDir(), "cache.db");
}

std::string Path::GetAssetLocation(std::string_view file) const {
  return Join(HomeDir(), file);
}

std::string Path::MMDB() const {
  return LocateDataFile(HomeDir(), {"Country.mmdb", "geoip.db", "geoip.oskeldb"}, geoip_name,
                        "geoip.oskeldb");
}

std::string Path::ASN() const {
  return LocateDataFile(HomeDir(), {"ASN.mmdb"}, asn_name, nullptr);
}

std::string Path::GeoIP() const {
  return LocateDataFile(HomeDir(), {"GeoIP.dat"}, geoip_name, "GeoIP.dat");
}

std::string Path::GeoSite() const {
  return LocateDataFile(HomeDir(), {"GeoSite.dat"}, geosite_name, "GeoSite.dat");
}

std::string Path::BundleTRS() const {
  return LocateDataFile(HomeDir(), {"BundleTRS.7z"}, bundle_name, nullptr);
}

Path& GetPath() {
  static Path path = Path::FromEnvironment();
  return path;
}

void SetHomeDir(std::string dir) {
  GetPath().SetHomeDir(std::move(dir));
}

std::string GeoIPDataName() {
  return LoadName(geoip_name);
}
std::string GeoSiteDataName() {
  return LoadName(geosite_name);
}
std::string ASNDataName() {
  return LoadName(asn_name);
}
std::string RuleBundleName() {
  return LoadName(bundle_name);
}

}  // namespace tarsel::constant
