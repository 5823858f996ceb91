#pragma once
// ReadFull: reads exactly p.size() bytes from a connection.
#include "common/net/conn/conn.h"

namespace tarsel::transport::shadowsocks::crypto {

// kEOF when the connection ends before the first byte, kUnexpectedEOF when it ends part way;
// other errors unchanged. The result's n counts the bytes read.
common::net::conn::Task<common::net::conn::IoResult> ReadFull(common::net::conn::Conn& c,
                                                              std::span<uint8_t> p);

}  // namespace tarsel::transport::shadowsocks::crypto
