#pragma once
// Private keys as a configuration gives them (the text of a key file), checked when the
// configuration is loaded so that a broken key or a missing pass phrase is reported then and
// not at the first connection. libssh2 itself reads the key when it authenticates.
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::transport::ssh {

// Accepts OpenSSH's own key format and the PEM forms (PKCS#1, SEC 1, PKCS#8). Errors:
// "ssh: no key found", "ssh: this private key is passphrase protected" (encrypted, no pass
// phrase given), "x509: decryption password incorrect" (a PEM key the pass phrase does not
// open). An OpenSSH key's pass phrase is only tried when authenticating.
Error CheckPrivateKey(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace tarsel::transport::ssh
