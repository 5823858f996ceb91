#pragma once
// The server end of TLSMirror for one accepted connection: the visitor and the camouflage site
// talk through a mirror relay, so anyone gets the site's real TLS service; only a client whose
// hidden record opens with the primary key is handed a hidden connection.
#include "constant/context_fwd.h"
#include "transport/tlsmirror/hidden_conn.h"

namespace tarsel::transport::tlsmirror {

// Relays `accepted` to `camouflage` until the first hidden record arrives and gives the hidden
// connection, which then owns both. Gives the relay's end error when the visitor or the site
// leaves first or `ctx` ends (both connections closed then), and closes both on a bad key.
conn::Task<Result<std::shared_ptr<HiddenConn>>> ServeConnReady(context::ContextPtr ctx,
                                                               conn::ConnPtr accepted,
                                                               conn::ConnPtr camouflage,
                                                               Config config);

}  // namespace tarsel::transport::tlsmirror
