// The preferences file as found on disk: any bytes must open cleanly or be refused, and an
// opened file must give its settings record or the defaults.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "app/runtime/manual_clock.h"
#include "app/storage/preferences_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nerovik::runtime::ManualClock clock;  // one copy name, overwritten by every input
  static QTemporaryDir home;
  QFile file(QDir(home.path()).filePath("shared_preferences.json"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
  file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  file.close();
  nerovik::storage::PreferencesStore store(home.path());
  if (store.isAvailable()) (void)store.readConfig();
  return 0;
}
