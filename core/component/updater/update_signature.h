#pragma once
// The Ed25519 check of core update packages. The public key is a build setting
// (NV_UPDATE_PUBLIC_KEY, 64 hex digits); a build without one refuses every package.
#include <string>
#include <string_view>

namespace tarsel::component::updater {

// The key's 32 raw bytes; empty when the build carries none or it is malformed.
std::string UpdatePublicKey();

// True when `signature` (64 raw bytes) signs `message` under the raw 32-byte `public_key`.
bool VerifyEd25519(std::string_view public_key, std::string_view message,
                   std::string_view signature);

}  // namespace tarsel::component::updater
