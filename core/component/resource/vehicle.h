#pragma once
// Where provider content comes from: a local file, or a download kept as a local copy.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "component/http/client.h"
#include "constant/provider/provider.h"

namespace tarsel::component::profile::cachefile {
class CacheFile;
}

namespace tarsel::component::resource {

using constant::provider::Vehicle;
using constant::provider::VehicleType;

// A local file, already resolved and found safe by the provider's parser.
class FileVehicle final : public Vehicle {
 public:
  explicit FileVehicle(std::string path) : path_(std::move(path)) {}
  std::string Path() const override { return path_; }
  std::string Proxy() const override { return ""; }
  constant::Task<Result<Content>> Read(context::ContextPtr ctx,
                                       common::utils::HashType held_hash) override;
  VehicleType Type() const override { return VehicleType::File; }
  std::string Url() const override { return ""; }
  Error Write(const std::string& content) override;

 private:
  const std::string path_;
};

struct HTTPVehicleOptions {
  std::string Url;
  std::string Path;  // the local copy
  std::string Proxy;
  http::Header Header;
  std::chrono::milliseconds Timeout{std::chrono::seconds(20)};
  int64_t SizeLimit = 0;  // 0: the client's own cap
  // The ETag store; null: the engine's cache file.
  std::shared_ptr<profile::cachefile::CacheFile> Cache;
};

// A download, conditional on the stored ETag when the held content is what was last downloaded.
class HTTPVehicle final : public Vehicle {
 public:
  explicit HTTPVehicle(HTTPVehicleOptions options);
  std::string Path() const override { return options_.Path; }
  std::string Proxy() const override { return options_.Proxy; }
  // Absent content with the held hash when the server answered 304 to a conditional request;
  // the status line as the error for any answer but 2xx.
  constant::Task<Result<Content>> Read(context::ContextPtr ctx,
                                       common::utils::HashType held_hash) override;
  VehicleType Type() const override { return VehicleType::HTTP; }
  std::string Url() const override { return options_.Url; }
  Error Write(const std::string& content) override;

  // Called with every answer before its status is looked at (the subscription usage lives in
  // a header field). Set before the first Read.
  void SetInRead(std::function<void(const http::Response&)> in_read) {
    in_read_ = std::move(in_read);
  }

 private:
  const HTTPVehicleOptions options_;
  std::function<void(const http::Response&)> in_read_;
};

// The whole file; the read error otherwise.
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace tarsel::component::resource
