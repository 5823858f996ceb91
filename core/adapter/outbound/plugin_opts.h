#pragma once
// Decoding a proxy entry's plug-in options ("plugin-opts", "obfs-opts") into the plug-in's own
// record: tag "obfs", weakly typed, as the entries write them.
#include <map>
#include <string>

#include "adapter/loose_decoder.h"
#include "common/errors/errors.h"
#include "common/structure/decoder.h"

namespace tarsel::adapter::outbound {

template <class T>
Error DecodePluginOpts(const std::map<std::string, common::structure::Value>& opts, T* out) {
  static const common::structure::Decoder decoder(LooseDecoderOptions("obfs"));
  common::structure::Value::Map entries;
  for (const auto& [key, value] : opts)
    entries.push_back({common::structure::Value::String(key), value});
  return decoder.Decode(common::structure::Value::MakeMap(std::move(entries)), out);
}

}  // namespace tarsel::adapter::outbound
