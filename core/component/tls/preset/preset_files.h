#pragma once
// The texts of the preset files in presets/, compiled in.
#include <vector>

namespace tarsel::component::tls::preset {

struct PresetFile {
  const char* name;
  const char* text;
};

const std::vector<PresetFile>& PresetFiles();

}  // namespace tarsel::component::tls::preset
