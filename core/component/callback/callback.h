#pragma once
// Connections that call a function once: after the first write (a group learns whether the
// member it dialled really works), or on close (the loopback detector forgets the connection).
#include <functional>

#include "constant/adapters.h"

namespace tarsel::component::callback {

// The callback gets the first write's error (empty on success).
constant::ConnPtr NewFirstWriteCallBackConn(constant::ConnPtr c,
                                            std::function<void(const Error&)> callback);
// `on_close` runs once, however often and from wherever the connection is closed.
constant::ConnPtr NewCloseCallbackConn(constant::ConnPtr c, std::function<void()> on_close);
constant::PacketConnPtr NewCloseCallbackPacketConn(constant::PacketConnPtr c,
                                                   std::function<void()> on_close);

}  // namespace tarsel::component::callback
