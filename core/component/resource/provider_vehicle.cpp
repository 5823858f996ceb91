/*
 * Turns the keys of a provider entry into the vehicle that reads its content, resolving and
 * checking a configured path before a vehicle is built on it.
 */
#include "component/resource/provider_vehicle.h"

#include "constant/path.h"

namespace tarsel::component::resource {

namespace {

// Downloads of provider content give up after this long.
constexpr auto kDownloadTimeout = std::chrono::seconds(20);

// The configured path resolved against the home directory, when it is safe.
Result<std::string> SafePath(const std::string& configured) {
  const constant::Path& paths = constant::GetPath();
  std::string path = paths.Resolve(configured);
  // The check is made on the resolved path, the same string the vehicle then uses.
  if (!paths.IsSafePath(path)) return paths.ErrNotSafePath(path);
  return path;
}

}  // namespace

Result<std::shared_ptr<Vehicle>> NewProviderVehicle(const ProviderSource& source,
                                                    std::string_view hash_folder) {
  if (source.Type == "file") {
    Result<std::string> path = SafePath(source.Path);
    if (!path) return path.error();
    return std::shared_ptr<Vehicle>(std::make_shared<FileVehicle>(*path));
  }
  // This null is a successful result, so callers must test the pointer as well as the error.
  if (source.Type != "http") return std::shared_ptr<Vehicle>();
  std::string path = constant::GetPath().GetPathByHash(hash_folder, source.URL);
  // A configured path replaces the one derived from the URL; if it is refused, the entry fails and
  // does not fall back to the derived path.
  if (!source.Path.empty()) {
    Result<std::string> configured = SafePath(source.Path);
    if (!configured) return configured.error();
    path = *configured;
  }
  HTTPVehicleOptions options;
  options.Url = source.URL;
  options.Path = path;
  options.Proxy = source.Proxy;
  options.Header = source.Header;
  options.Timeout = kDownloadTimeout;
  options.SizeLimit = source.SizeLimit;
  return std::shared_ptr<Vehicle>(std::make_shared<HTTPVehicle>(std::move(options)));
}

}  // namespace tarsel::component::resource
