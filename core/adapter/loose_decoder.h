#pragma once
// The decoder options every part of the configuration that adapters read shares: its tag name
// and weak typing, since the file writes numbers and booleans as text as often as not.
#include <string>

#include "common/structure/decoder.h"

namespace tarsel::adapter {

common::structure::DecoderOptions LooseDecoderOptions(std::string tag);

}  // namespace tarsel::adapter
