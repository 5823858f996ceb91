#pragma once
// After a REALITY handshake that reached the real site: one HTTP/2 GET of its home page, as a
// browser would send it, a pause of 5 to 14 seconds once the response head is in, then the
// connection is closed. The head is awaited 30 seconds at most, so a silent site cannot keep
// the connection forever.
#include <string>

#include "common/net/conn/conn.h"
#include "component/tls/fingerprint.h"

namespace tarsel::component::tls {

// One GET of the home page over HTTP/2 on `conn` (a TLS stream that negotiated "h2"), with
// these user agent and cookie; true once the response head is in.
common::net::conn::Task<bool> RequestHomePageH2(common::net::conn::Conn& conn,
                                                const std::string& server_name,
                                                const std::string& user_agent,
                                                const std::string& cookie);

// The cookie a browsing client sends: "padding=" and 30 to 61 zeros.
std::string PaddingCookie();

// Runs on a task of its own, which owns `conn` and closes it on every path.
void StartRealityFallback(common::net::conn::ConnPtr conn, std::string server_name,
                          ClientHelloPreset preset);

}  // namespace tarsel::component::tls
