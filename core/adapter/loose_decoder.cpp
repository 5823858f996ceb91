#include "adapter/loose_decoder.h"

#include <utility>

namespace tarsel::adapter {

common::structure::DecoderOptions LooseDecoderOptions(std::string tag) {
  common::structure::DecoderOptions options;
  options.TagKey = std::move(tag);
  options.LooseTypes = true;
  return options;
}

}  // namespace tarsel::adapter
