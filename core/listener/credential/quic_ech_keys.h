#pragma once
// The ECH keys a QUIC server answers with, from an entry's "ech-key": taken from the key
// source at every handshake, so that a key file that changes is followed.
#include <functional>

#include "component/ech/key_source.h"
#include "component/tls/server/ech.h"

namespace tarsel::listener::credential {

// The keys of `source` as the QUIC handshake takes them; the retry configurations are those
// of the keys marked to be sent for a retry.
std::function<component::tls::server::EchServerKeys()> QuicEchKeys(
    component::ech::ECHKeySource source);

}  // namespace tarsel::listener::credential
