/*
 * Keeps one installed facility per process behind a mutex, so installs and lookups may come from
 * different threads. A lookup returns a shared owner, which keeps a replaced facility alive while
 * in use.
 */
#include "platform/zerotier/facility.h"

#include <mutex>

namespace platform::zerotier {

namespace {

std::mutex& FacilityMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Facility>& Installed() {
  static std::shared_ptr<Facility> facility;
  return facility;
}

}  // namespace

void InstallFacility(std::shared_ptr<Facility> facility) {
  std::lock_guard lock(FacilityMutex());
  Installed() = std::move(facility);
}

std::shared_ptr<Facility> InstalledFacility() {
  std::lock_guard lock(FacilityMutex());
  return Installed();
}

}  // namespace platform::zerotier
