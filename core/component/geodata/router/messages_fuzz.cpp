// GeoIP and GeoSite lists are downloaded: decoding must survive any bytes, and what decodes
// must build matchers without failing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/geodata/router/matchers.h"
#include "component/geodata/router/messages.h"

using namespace tarsel::component::geodata::router;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto sites = DecodeGeoSiteList(bytes)) {
    for (const auto& site : *sites) {
      if (auto m = NewSuccinctMatcherGroup(site.Domains)) {
        (void)(*m)->ApplyDomain("www.example.com");
      }
    }
  }
  if (auto ips = DecodeGeoIPList(bytes)) {
    for (const auto& ip : *ips) {
      if (auto m = NewGeoIPMatcher(ip.Cidrs)) {
        (void)(*m)->Match(boost::asio::ip::make_address("10.0.0.1"));
      }
    }
  }
  (void)DecodeGeoSite(bytes);
  (void)DecodeGeoIP(bytes);
  return 0;
}
