#pragma once
// The MessagePack records of the cache file: a record is a map from field name to value,
// times use the MessagePack timestamp extension (type -1).
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/result.h"
#include "common/utils/hash.h"

namespace tarsel::component::profile::cachefile {

using TimePoint = std::chrono::system_clock::time_point;
using common::utils::HashType;

struct EtagWithHash {
  HashType Hash{};
  std::string ETag;
  TimePoint Time{};
};

struct StorageData {
  // Nil when the caller passed no payload.
  std::optional<std::string> Data;
  TimePoint Time{};
};

std::string EncodeEtagWithHash(const EtagWithHash& record);
// Decodes into `record`; on failure the fields read before it keep their values.
Error DecodeEtagWithHash(std::string_view bytes, EtagWithHash& record);

std::string EncodeStorageData(const StorageData& record);
Result<StorageData> DecodeStorageData(std::string_view bytes);

}  // namespace tarsel::component::profile::cachefile
