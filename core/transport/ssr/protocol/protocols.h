#pragma once
// The constructors the registry holds.
#include "transport/ssr/protocol/protocol.h"

namespace tarsel::transport::ssr::protocol {

ProxyProtocolPtr NewOrigin(const Base& base);
ProxyProtocolPtr NewAuthSHA1V4(const Base& base);
ProxyProtocolPtr NewAuthAES128MD5(const Base& base);
ProxyProtocolPtr NewAuthAES128SHA1(const Base& base);
ProxyProtocolPtr NewAuthChainA(const Base& base);
ProxyProtocolPtr NewAuthChainB(const Base& base);

}  // namespace tarsel::transport::ssr::protocol
