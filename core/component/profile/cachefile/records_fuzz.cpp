// Records read back from cache.db: whatever bytes the file holds, decoding fails cleanly or
// gives a record that encodes and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "component/profile/cachefile/records.h"

using namespace tarsel::component::profile::cachefile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto storage = DecodeStorageData(bytes)) {
    auto again = DecodeStorageData(EncodeStorageData(*storage));
    if (!again || again->Data != storage->Data || again->Time != storage->Time) std::abort();
  }
  EtagWithHash etag;
  if (!DecodeEtagWithHash(bytes, etag)) {
    EtagWithHash again;
    if (DecodeEtagWithHash(EncodeEtagWithHash(etag), again) || again.Hash != etag.Hash ||
        again.ETag != etag.ETag || again.Time != etag.Time) {
      std::abort();
    }
  }
  return 0;
}
