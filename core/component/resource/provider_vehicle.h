#pragma once
// The vehicle a provider entry names with "type": the proxy and rule providers read the same
// "file" and "http" keys into it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/result.h"
#include "component/resource/vehicle.h"

namespace tarsel::component::resource {

// The keys of a provider entry that say where its content comes from.
struct ProviderSource {
  std::string Type;  // "file", "http", or a kind the provider handles itself
  std::string Path;
  std::string URL;
  std::string Proxy;
  http::Header Header;
  int64_t SizeLimit = 0;
};

// "file": the file at the resolved "path". "http": a download of "url" kept at the resolved
// "path", or, without one, at a file named after the URL's hash in the home's `hash_folder`.
// A path outside the home fails; any other type gives null for the caller to handle.
Result<std::shared_ptr<Vehicle>> NewProviderVehicle(const ProviderSource& source,
                                                    std::string_view hash_folder);

// The same for a provider's schema, which holds these keys among its own.
template <class Schema>
Result<std::shared_ptr<Vehicle>> NewProviderVehicle(const Schema& schema,
                                                    std::string_view hash_folder) {
  return NewProviderVehicle(ProviderSource{schema.Type, schema.Path, schema.URL, schema.Proxy,
                                           schema.Header, schema.SizeLimit},
                            hash_folder);
}

}  // namespace tarsel::component::resource
