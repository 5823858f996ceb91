#pragma once
// Hardware addresses of the TUN settings: MAC-48, EUI-64 or 20-octet link-layer addresses in
// colon, hyphen or dot notation ("00:00:5e:00:53:01", "00-00-5e-00-53-01", "0000.5e00.5301").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::listener::tun {

// The address's octets; "address <text>: invalid MAC address" for anything else.
Result<std::vector<uint8_t>> ParseMAC(std::string_view text);

// Each text parsed in order; the first failure ends it, with `setting` and ": " in front.
Result<std::vector<std::vector<uint8_t>>> ParseMACs(const std::vector<std::string>& texts,
                                                    std::string_view setting);

}  // namespace tarsel::listener::tun
