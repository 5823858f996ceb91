#pragma once
// The browsers' ClientHello layouts, by client name and version ("Chrome", "133").
#include <optional>
#include <string>
#include <vector>

#include "component/tls/preset/parse.h"

namespace tarsel::component::tls::preset {

// Every preset file, parsed once. A file that does not parse is a build fault: it aborts.
const std::vector<Preset>& AllPresets();

// The layout of a client and version, if there is a preset for it.
std::optional<handshake::HelloLayout> FindPreset(const std::string& client,
                                                 const std::string& version);

}  // namespace tarsel::component::tls::preset
