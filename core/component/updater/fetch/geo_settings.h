#pragma once
// The geodata auto-update settings of the applied configuration. They are only stored and
// reported with the general settings: nothing in the core starts a timed update.
#include <cstdint>
#include <string>

namespace tarsel::component::updater {

void SetGeoAutoUpdate(bool on);
bool GeoAutoUpdate();
// Hours between updates.
void SetGeoUpdateInterval(int64_t hours);
int64_t GeoUpdateInterval();

}  // namespace tarsel::component::updater

namespace tarsel::component::updater {

// The download URLs of "geox-url", handed over by the general-settings update.
struct GeoXUrls {
  std::string GeoIp;
  std::string Mmdb;
  std::string ASN;
  std::string GeoSite;
};
void SetGeoXUrls(GeoXUrls urls);
GeoXUrls CurrentGeoXUrls();

}  // namespace tarsel::component::updater
