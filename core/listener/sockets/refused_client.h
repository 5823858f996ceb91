#pragma once
// What a protocol server does with a client it does not accept (a wrong key or user, a replayed
// or broken request): it reads and discards whatever the client sends until the client closes,
// or until a random moment between one and two handshake time-outs after the accept, and then
// closes with an orderly FIN. Neither what the client sent nor how much changes when or how the
// server lets go, and the server never answers, so a prober cannot tell the protocol from the
// input length at which a server gives up or from a reset. Until it ends the client stays
// counted in its handshake, the first connection to give way when the descriptors run short.
#include "common/net/conn/conn.h"

namespace tarsel::listener::sockets {

// Call in place of closing the refused connection; resolves once it is closed.
common::net::conn::Task<void> DiscardRefused(common::net::conn::ConnPtr c);

}  // namespace tarsel::listener::sockets
