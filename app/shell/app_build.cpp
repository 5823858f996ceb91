#include "app/shell/app_build.h"

// NV_APP_VERSION and NV_PLATFORM_NAME are given to this file alone by the build, so that only it
// is built again when they change.
namespace nerovik::shell {

QString appVersion() {
  return QStringLiteral(NV_APP_VERSION);
}

QString platformName() {
  return QStringLiteral(NV_PLATFORM_NAME);
}

}  // namespace nerovik::shell
