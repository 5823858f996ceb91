#pragma once
// The certificate chain and key a QUIC server (Hysteria2, TUIC) presents in its handshake, read
// from an entry's "certificate" and "private-key".
#include <string>

#include "common/errors/result.h"
#include "component/tls/server/conn.h"

namespace tarsel::listener::credential {

// The texts a server reports when the pair gives no certificate, or one it cannot encode.
struct CredentialErrors {
  const char* no_certificate;
  const char* unreadable_certificate;
};

Result<component::tls::server::Credential> LoadQuicCredential(const std::string& certificate,
                                                              const std::string& key,
                                                              CredentialErrors errors);

}  // namespace tarsel::listener::credential
