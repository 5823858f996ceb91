// The stored settings text under "config": the reader with its legacy migration must give a
// record or refuse the text with an error, never crash; a record it gives writes and reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/storage/preferences_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using nerovik::storage::PreferencesStore;
  nerovik::records::Config config;
  try {
    config = PreferencesStore::decodeConfig(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  const std::string saved = config.toJson().dump();
  if (!(PreferencesStore::decodeConfig(saved) == config)) std::abort();
  return 0;
}
