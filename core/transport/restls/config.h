#pragma once
// The Restls client's settings: the server name, the password, the TLS version the server's
// real site speaks, the record script and the browser hello, with the engine's roots, clock
// and an optional certificate pin. The Restls handshake itself is not part of this build:
// NewRestls refuses every connection, so an entry that needs Restls fails instead of
// speaking plain TLS to a server that would take it for a prober.
#include <cstdint>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/fingerprint.h"
#include "component/ca/x509.h"
#include "context/cancel/context.h"

namespace tarsel::transport::restls {

namespace conn = common::net::conn;

// "restls: protocol not supported by this build"
extern const Error ErrNotSupported;

// What a script names when it is empty.
inline constexpr char kDefaultScript[] = "250?100<1,350~100<1,600~100,300~200,300~100";

// The browser hello the handshake would send.
struct Hello {
  std::string Client;  // "Chrome", "Firefox", "Safari", "iOS"
  std::string Version;
  bool operator==(const Hello&) const = default;
};
// Client "Chrome", version "106".
Hello DefaultHello();

struct Config {
  std::string ServerName;
  std::string Password;
  uint16_t VersionHint = 0;  // 0x0303 (TLS 1.2) or 0x0304 (TLS 1.3)
  std::string Script;        // never empty: kDefaultScript stands in
  Hello ClientHello;
  component::ca::CertPool RootCAs;
  component::ca::Clock Time;
  // With a pin: the roots are not consulted, the pin check decides.
  bool InsecureSkipVerify = false;
  component::ca::ChainCheck VerifyConnection;
};

// "tls12" or "tls13" in any letter case, else "invalid version hint: should be either tls12 or
// tls13". Fingerprint names "chrome", "firefox", "safari", "ios" pick that browser's hello,
// every other name the default one.
Result<Config> NewRestlsConfig(const std::string& server_name, const std::string& password,
                               const std::string& version_hint, const std::string& script,
                               const std::string& client_fingerprint);

// Pins the server certificate to `fingerprint`, checked for `name` (empty: the session's
// server name). A pin that does not parse is returned and `config` stays as it was.
Error SetFingerprint(Config& config, const std::string& fingerprint, const std::string& name);

// Always ErrNotSupported; `c` stays the caller's and nothing is written to it.
conn::Task<Result<conn::ConnPtr>> NewRestls(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                            const Config* config);

}  // namespace tarsel::transport::restls
