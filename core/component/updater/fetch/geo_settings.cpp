#include "component/updater/fetch/geo_settings.h"

#include <atomic>

namespace tarsel::component::updater {

namespace {
std::atomic<bool> auto_update{false};
std::atomic<int64_t> update_interval{0};
}  // namespace

void SetGeoAutoUpdate(bool on) {
  auto_update.store(on);
}
bool GeoAutoUpdate() {
  return auto_update.load();
}
void SetGeoUpdateInterval(int64_t hours) {
  update_interval.store(hours);
}
int64_t GeoUpdateInterval() {
  return update_interval.load();
}

}  // namespace tarsel::component::updater

#include <mutex>

namespace tarsel::component::updater {

namespace {
std::mutex urls_mu;
GeoXUrls urls;
}  // namespace

void SetGeoXUrls(GeoXUrls next) {
  std::lock_guard lock(urls_mu);
  urls = std::move(next);
}

GeoXUrls CurrentGeoXUrls() {
  std::lock_guard lock(urls_mu);
  return urls;
}

}  // namespace tarsel::component::updater
