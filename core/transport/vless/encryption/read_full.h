#pragma once
// ReadFull: reads exactly p.size() bytes; handshake fields and records have fixed sizes.
#include "common/net/conn/conn.h"

namespace tarsel::transport::vless::encryption {

// kEOF when the stream ends before the first byte, kUnexpectedEOF when it ends part way; other
// errors unchanged.
common::net::conn::Task<common::net::conn::IoResult> ReadFull(common::net::conn::Conn& c,
                                                              std::span<uint8_t> p);

}  // namespace tarsel::transport::vless::encryption
