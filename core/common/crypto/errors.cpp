/*
 * Defines the one authentication failure that callers compare against, and formats key length
 * errors.
 */
#include "common/crypto/errors.h"

namespace tarsel::common::crypto {

const Error kAuthFailed = Error::New("cipher: message authentication failed");

Error KeySizeError(size_t need) {
  return Errorf("key size error: need %d bytes", need);
}

}  // namespace tarsel::common::crypto
