#pragma once
// The age payload: a 16-byte nonce, then ChaCha20-Poly1305 STREAM chunks of 64 KiB.
#include <string>
#include <string_view>

#include "common/errors/result.h"
#include "component/age/primitives.h"

namespace tarsel::component::age {

Result<std::string> DecryptPayload(std::span<const uint8_t> file_key, std::string_view payload);

}  // namespace tarsel::component::age
