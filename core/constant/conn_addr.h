#pragma once
// A connection's address (common/net/conn) seen as the listener address object that
// Metadata::SetRemoteAddr reads.
#include <memory>

#include "common/net/conn/addr.h"
#include "constant/net_addr.h"

namespace tarsel::constant {

std::shared_ptr<const NetAddr> ToNetAddr(const common::net::conn::Addr& addr);

}  // namespace tarsel::constant
