#pragma once
// QUIC version names as ShadowQUIC settings write them.
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::shadowquic {

// Blanks trimmed, case ignored, "_" read as "-": "1", "v1", "rfc9000", "rfc-9000" for version
// 1; "2", "v2", "rfc9369", "rfc-9369" for version 2. Anything else: "unsupported QUIC version
// %q (supported: v1, v2)" with the text as given.
Result<uint32_t> ParseQUICVersion(const std::string& text);
// In order, each version once; the first failure ends it.
Result<std::vector<uint32_t>> ParseQUICVersions(const std::vector<std::string>& texts);
// Version 1 alone: what a configuration without versions offers.
std::vector<uint32_t> DefaultQUICVersions();

}  // namespace tarsel::transport::shadowquic
