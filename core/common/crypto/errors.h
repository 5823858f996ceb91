#pragma once
// Errors of the authenticated ciphers, shared by every layer that seals with them.
#include "common/errors/errors.h"

namespace tarsel::common::crypto {

// An AEAD open found a wrong tag.
extern const Error kAuthFailed;

// "key size error: need <n> bytes"
Error KeySizeError(size_t need);

}  // namespace tarsel::common::crypto
