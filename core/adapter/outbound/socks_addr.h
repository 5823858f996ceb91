#pragma once
// The destination of a connection in SOCKS5 address form, as SOCKS5, Trojan and the other
// protocols that carry a SOCKS-style address send it.
#include "common/errors/result.h"
#include "constant/metadata.h"
#include "transport/socks5/addr.h"

namespace tarsel::adapter::outbound {

// A host name as 0x03, its length and its bytes; else an IPv4 destination as 0x01 and four
// bytes; else an IPv6 one (IPv4-mapped included) as 0x04 and sixteen bytes; with neither,
// 0x03 0x00. The port follows big-endian. A host name over 255 bytes does not fit the length
// byte and is refused.
Result<transport::socks5::Addr> serializesSocksAddr(const constant::Metadata& metadata);

}  // namespace tarsel::adapter::outbound
