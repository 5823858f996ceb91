#include "platform/easytier/facility.h"

#include <mutex>

namespace platform::easytier {

const Error NoFacilityError =
    Error::New("easytier outbound: no EasyTier node facility in this build");

namespace {

struct Installed {
  std::mutex mu;
  HostFactory factory;
};

Installed& State() {
  static Installed state;
  return state;
}

}  // namespace

void InstallHostFactory(HostFactory factory) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.factory = std::move(factory);
}

HostFactory InstalledHostFactory() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.factory;
}

}  // namespace platform::easytier
