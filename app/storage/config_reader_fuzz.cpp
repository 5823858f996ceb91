// The stored settings text under "config": the reader with its legacy migration must give a
// record or refuse the text (after copying it aside), never crash.
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/runtime/manual_clock.h"
#include "app/storage/preferences_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nerovik::runtime::ManualClock clock;  // one copy name, overwritten by every input
  static QTemporaryDir home;
  nerovik::storage::PreferencesStore store(home.path());
  if (!store.isAvailable()) return 0;
  if (!store.instance()->setString("config",
                                   std::string(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  if (auto config = store.readConfig()) (void)store.saveConfig(*config);
  return 0;
}
