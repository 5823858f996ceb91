/*
 * Holds the User-Agent behind a mutex, copied out whole under the lock, and the ETag switch in an
 * atomic, so either can be set while other threads read it.
 */
#include "component/http/settings.h"

#include <atomic>
#include <mutex>

namespace tarsel::component::http {

namespace {

std::mutex ua_mu;
std::string& StoredUA() {
  static std::string ua = "drayl.oskel/1.10.0";
  return ua;
}
std::atomic<bool> etag{true};

}  // namespace

std::string UA() {
  std::lock_guard lock(ua_mu);
  return StoredUA();
}

void SetUA(std::string ua) {
  std::lock_guard lock(ua_mu);
  StoredUA() = std::move(ua);
}

bool ETag() {
  return etag.load();
}

void SetETag(bool on) {
  etag.store(on);
}

}  // namespace tarsel::component::http
