#pragma once
// The engine's home directory and the paths of the files it reads and writes there.
//
// Relative paths resolve against the home directory. Paths taken from the configuration must
// pass `IsSafePath`: after resolving ".." and symbolic links they have to lie inside the home
// directory or one of the directories listed in "SAFE_PATHS" (unless "SKIP_SAFE_PATH_CHECK"
// switches the check off).
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"

namespace tarsel::constant {

class Path {
 public:
  Path(std::string home_dir, bool allow_unsafe_path, std::vector<std::string> safe_paths);
  // Home directory, "SKIP_SAFE_PATH_CHECK" and "SAFE_PATHS" from the process environment.
  static Path FromEnvironment();

  std::string HomeDir() const;
  const std::string& Config() const { return config_file_; }
  void SetHomeDir(std::string dir);

  // Absolute paths unchanged; relative ones joined to the home directory and cleaned.
  std::string Resolve(std::string_view path) const;
  bool IsSafePath(std::string_view path) const;
  // The home directory followed by the "SAFE_PATHS" entries.
  std::vector<std::string> SafePaths() const;
  // "path is not subpath of home directory or SAFE_PATHS: <path> \n allowed paths: [...]"
  Error ErrNotSafePath(std::string_view path) const;

  // <home>/<dir>/<md5 of key in hex>: where a provider without a configured path keeps its
  // content.
  std::string GetPathByHash(std::string_view dir, std::string_view key) const;
  std::string Cache() const;
  std::string GetAssetLocation(std::string_view file) const;

  // Data files, found case-insensitively among the home directory's files ("" when the
  // directory cannot be read).
  std::string MMDB() const;
  std::string ASN() const;
  std::string GeoIP() const;
  std::string GeoSite() const;
  std::string BundleTRS() const;

 private:
  mutable std::shared_mutex mu_;  // guards home_dir_
  std::string home_dir_;
  std::string config_file_ = "config.yaml";
  bool allow_unsafe_path_ = false;
  std::vector<std::string> safe_paths_;
};

// The process's one Path, made from the environment on first use.
Path& GetPath();
// Replaces the home directory of GetPath(); called once when the engine is initialised.
void SetHomeDir(std::string dir);

// The data-file names last found in the home directory (read by the geodata loaders).
std::string GeoIPDataName();
std::string GeoSiteDataName();
std::string ASNDataName();
std::string RuleBundleName();

namespace path_detail {
// Splits a path list: ":" separated on POSIX; on Windows ";" separated with double-quoted
// stretches that may contain ";". Entries are trimmed and empty ones dropped.
std::vector<std::string> SplitSafePaths(std::string_view list, bool windows);
// "1", "t", "T", "TRUE", "true", "True" switch the check off; anything else leaves it on.
bool ParseSkipSafePathCheck(std::string_view value);
}  // namespace path_detail

}  // namespace tarsel::constant
