/*
 * Turns the description byte of a TLS alert into the words of an error message, with one switch
 * and no state; the connection's HandleRecord puts the result after "tls: remote error: ".
 */
#include "component/tls/engine/alert_text.h"

namespace tarsel::component::tls::engine {

// The alert's level plays no part here: a body of {2, 40} is looked up by 40 alone and gives
// "handshake failure".
std::string AlertText(uint8_t alert) {
  switch (alert) {
    case 0:
      return "close notify";
    case 10:
      return "unexpected message";
    case 20:
      return "bad record MAC";
    case 21:
      return "decryption failed";
    case 22:
      return "record overflow";
    case 30:
      return "decompression failure";
    case 40:
      return "handshake failure";
    case 42:
      return "bad certificate";
    case 43:
      return "unsupported certificate";
    case 44:
      return "revoked certificate";
    case 45:
      return "expired certificate";
    case 46:
      return "unknown certificate";
    case 47:
      return "illegal parameter";
    case 48:
      return "unknown certificate authority";
    case 49:
      return "access denied";
    case 50:
      return "error decoding message";
    case 51:
      return "error decrypting message";
    case 70:
      return "protocol version not supported";
    case 71:
      return "insufficient security level";
    case 80:
      return "internal error";
    case 86:
      return "inappropriate fallback";
    case 90:
      return "user canceled";
    case 109:
      return "missing extension";
    case 110:
      return "unsupported extension";
    case 112:
      return "unrecognized name";
    case 113:
      return "bad certificate status response";
    case 115:
      return "unknown PSK identity";
    case 116:
      return "certificate required";
    case 120:
      return "no application protocol";
    // A code without a case keeps its number, so the error still says what the peer sent: 111
    // becomes "alert(111)".
    default:
      return "alert(" + std::to_string(alert) + ")";
  }
}

}  // namespace tarsel::component::tls::engine
