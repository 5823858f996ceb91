#pragma once
// A SOCKS reply code used as an error: "SOCKS error: <code>".
#include <cstdint>

#include "common/errors/errors.h"

namespace tarsel::transport::socks5 {

// Command not supported (7) and address type not supported (8), the two codes we produce.
extern const Error kErrCommandNotSupported;
extern const Error kErrAddressNotSupported;

// The error of a reply code; codes 7 and 8 give the sentinels above.
Error SocksError(uint8_t code);

}  // namespace tarsel::transport::socks5
