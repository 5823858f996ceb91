#include "component/tls/preset/presets.h"

#include <cstdio>
#include <cstdlib>

#include "component/tls/preset/preset_files.h"

namespace tarsel::component::tls::preset {

const std::vector<Preset>& AllPresets() {
  static const std::vector<Preset> presets = [] {
    std::vector<Preset> out;
    for (const auto& f : PresetFiles()) {
      auto p = ParsePreset(f.text);
      if (!p) {
        std::fprintf(stderr, "%s: %s\n", f.name, p.error().text().c_str());
        std::abort();
      }
      out.push_back(std::move(*p));
    }
    return out;
  }();
  return presets;
}

std::optional<handshake::HelloLayout> FindPreset(const std::string& client,
                                                 const std::string& version) {
  for (const auto& p : AllPresets())
    if (p.client == client && p.version == version) return p.layout;
  return std::nullopt;
}

}  // namespace tarsel::component::tls::preset
