#pragma once
// The two node flags every EasyTier node inside the engine carries, whatever a configuration
// text says: no TUN device of its own and no binding of its sockets to a network device.
#include <string>
#include <string_view>

namespace tarsel::component::easytier {

// `toml` with "no_tun = true" and "bind_device = false" in its [flags] section (the section is
// added when missing), trimmed and ending in one line feed.
std::string ApplyRequiredFlags(std::string_view toml);

}  // namespace tarsel::component::easytier
