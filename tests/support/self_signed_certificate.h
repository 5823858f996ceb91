#pragma once
// A throw-away TLS identity for servers under test: a self-signed P-256 certificate for
// localhost, valid for a day, made with openssl.
#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

// Writes <name>.crt and <name>.key into `dir`.
inline void WriteSelfSignedCertificate(const TempDir& dir, const std::string& name = "tls") {
  Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=localhost -keyout '" +
      dir.File(name + ".key") + "' -out '" + dir.File(name + ".crt") + "' 2>/dev/null");
}

}  // namespace nerovik::testing
