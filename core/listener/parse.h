#pragma once
// ParseListener: one entry of the "listeners" section to a typed inbound listener, chosen by
// the entry's "type". Pure: nothing is opened until the manager starts it.
#include <functional>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/structure/value.h"
#include "constant/tunnel.h"

namespace tarsel::listener {

// Decodes the whole entry into the kind's option record (with the kind's defaults set first)
// and builds the listener.
using ListenerConstructor = std::function<Result<std::shared_ptr<constant::InboundListener>>(
    const common::structure::Value& entry)>;

// Makes `type` known to ParseListener; a second registration replaces the first. The local
// kinds ("http", "socks", "mixed", "redir", "tproxy", "tunnel"), "tun" and the protocol servers
// are known from the start.
void RegisterListenerType(std::string type, ListenerConstructor constructor);

// "missing type" when "type" is absent or not a text, "unsupport proxy type: %s" for a kind
// that is not known (kinds match exactly); the decoder's or the constructor's error otherwise.
Result<std::shared_ptr<constant::InboundListener>> ParseListener(
    const common::structure::Value& entry);

}  // namespace tarsel::listener
