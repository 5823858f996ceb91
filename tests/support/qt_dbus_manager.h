#pragma once
// Qt's D-Bus module runs its connections on a manager thread made at the first connection and
// kept for the whole process; whether Qt tears it down before the leak checker looks at exit
// depends on timing, and its frames carry no symbols to suppress by. Tests that use Qt's D-Bus
// make that thread here first, with the leak checker told to ignore what it allocates.
#include <QDBusConnection>
#include <QString>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define NV_HAS_LSAN 1
#endif
#endif

namespace nerovik::testing {

inline void StartQtDBusManager() {
#ifdef NV_HAS_LSAN
  __lsan::ScopedDisabler not_checked;
#endif
  const QString name = QStringLiteral("nv-start-manager");
  QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/nv-no-bus"), name);
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace nerovik::testing
