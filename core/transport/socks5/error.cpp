/*
 * Turns SOCKS reply codes into errors, with codes 7 and 8 as shared constants that the address
 * reader and server handshake return.
 */
#include "transport/socks5/error.h"

#include <string>

namespace tarsel::transport::socks5 {

const Error kErrCommandNotSupported = Error::New("SOCKS error: 7");
const Error kErrAddressNotSupported = Error::New("SOCKS error: 8");

Error SocksError(uint8_t code) {
  if (code == 7) return kErrCommandNotSupported;
  if (code == 8) return kErrAddressNotSupported;
  return Error::New("SOCKS error: " + std::to_string(code));
}

}  // namespace tarsel::transport::socks5
