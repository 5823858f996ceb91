#pragma once
// ReadFull: reads exactly p.size() bytes; handshake fields and records have fixed sizes. The
// reader of the stream cipher layers serves as it is: kEOF when the stream ends before the
// first byte, kUnexpectedEOF when it ends part way; other errors unchanged.
#include "transport/shadowsocks/crypto/read_full.h"

namespace tarsel::transport::vless::encryption {

using shadowsocks::crypto::ReadFull;

}  // namespace tarsel::transport::vless::encryption
