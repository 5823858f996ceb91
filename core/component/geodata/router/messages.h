#pragma once
// The GeoIP and GeoSite list messages (the published V2Ray layout) and their decoding from
// the protocol-buffer wire format. Only what the engine uses is kept: codes, CIDRs, domain
// records with their attribute keys.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::geodata::router {

enum DomainType : int32_t { Plain = 0, Regex = 1, RootDomain = 2, Full = 3 };

struct Domain {
  int32_t Type = Plain;
  std::string Value;
  std::vector<std::string> AttributeKeys;
};

struct GeoSite {
  std::string CountryCode;
  std::vector<Domain> Domains;
};

struct CIDR {
  std::string Ip;  // 4 or 16 bytes
  uint32_t Prefix = 0;
};

struct GeoIP {
  std::string CountryCode;
  std::vector<CIDR> Cidrs;
  bool ReverseMatch = false;
};

// One encoded entry, or a whole list (field 1 repeated).
Result<GeoSite> DecodeGeoSite(std::string_view bytes);
Result<std::vector<GeoSite>> DecodeGeoSiteList(std::string_view bytes);
Result<GeoIP> DecodeGeoIP(std::string_view bytes);
Result<std::vector<GeoIP>> DecodeGeoIPList(std::string_view bytes);

// The text of a record type as the errors print it ("Plain", ... or the number).
std::string DomainTypeName(int32_t type);

}  // namespace tarsel::component::geodata::router
