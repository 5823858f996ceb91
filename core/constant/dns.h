#pragma once
// Text-form enumerations of the DNS settings: how a destination address relates to DNS
// (`DNSMode`), the address-family preference (`DNSPrefer`) and the fake-IP filter mode
// (`FilterMode`).
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/enumtext/int_enum.h"
#include "common/errors/errors.h"

namespace tarsel::constant {

class DNSMode : public common::enumtext::IntEnum<DNSMode> {
 public:
  using IntEnum::IntEnum;

  // "normal", "fake-ip", "redir-host", "hosts"; "unknown" for any other value.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Lower-cases `text`; accepts "normal", "fake-ip" and "redir-host" ("hosts" is set only by
  // the tunnel). Anything else fails with "invalid mode" and leaves the value unchanged.
  Error UnmarshalText(std::string_view text);
};

inline constexpr DNSMode DNSNormal{0};
inline constexpr DNSMode DNSFakeIP{1};
inline constexpr DNSMode DNSMapping{2};  // "redir-host"
inline constexpr DNSMode DNSHosts{3};

class DNSPrefer : public common::enumtext::IntEnum<DNSPrefer> {
 public:
  using IntEnum::IntEnum;

  // "dual", "ipv4", "ipv6", "ipv4-prefer", "ipv6-prefer"; "dual" for any other value.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Lower-cases `text`; an unrecognised text gives dual. Never fails.
  Error UnmarshalText(std::string_view text);
};

inline constexpr DNSPrefer DualStack{0};
inline constexpr DNSPrefer IPv4Only{1};
inline constexpr DNSPrefer IPv6Only{2};
inline constexpr DNSPrefer IPv4Prefer{3};
inline constexpr DNSPrefer IPv6Prefer{4};

class FilterMode : public common::enumtext::IntEnum<FilterMode> {
 public:
  using IntEnum::IntEnum;

  // "blacklist", "whitelist", "rule"; "unknown" for any other value.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Lower-cases `text`; accepts the three texts, fails otherwise with "invalid mode".
  Error UnmarshalText(std::string_view text);
};

inline constexpr FilterMode FilterBlackList{0};
inline constexpr FilterMode FilterWhiteList{1};
inline constexpr FilterMode FilterRule{2};

}  // namespace tarsel::constant
