#pragma once
// The ShadowTLS client: a real TLS handshake with the camouflage host over a stream to a
// ShadowTLS server (which relays it to that host), then the proxy stream of the protocol
// version: raw bytes (1), untagged records after a tagged first one (2), or records in two
// HMAC chains after a handshake whose session id carries the client's tag (3).
#include <functional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "context/cancel/context.h"

namespace tarsel::transport::shadowtls {

namespace conn = common::net::conn;

struct Config {
  std::string Password;
  int Version = 2;
};

// Version 0 means 2; versions 1-3 only ("shadow-tls: unknown protocol version: %d").
Result<Config> NewConfig(std::string password, int version);

// Fills the 32-byte session id of a ClientHello message marshalled with a zero session id.
using TLSSessionIDGeneratorFunc =
    std::function<Error(std::span<const uint8_t> hello, std::span<uint8_t> session_id)>;
// What a finished camouflage handshake leaves behind for the version 2 stream: the bytes its
// TLS client read past the handshake, and a check that recognises a record the site sealed for
// this session after it (a TLS 1.3 session ticket, say), which the ShadowTLS server may relay
// before its own data. Without a check every record after the handshake counts as data.
struct CamouflageSession {
  std::vector<uint8_t> unread;
  std::function<bool(std::span<const uint8_t> record)> is_site_record;
};
// Runs a TLS client handshake over the connection, reading and writing only through it; the
// generator, when given, makes the session id.
using TLSHandshakeFunc = std::function<conn::Task<Result<CamouflageSession>>(
    context::cancel::ContextPtr, conn::ConnPtr, TLSSessionIDGeneratorFunc)>;

// The version 3 session id: 28 random bytes, then the first 4 bytes of HMAC(password) over the
// hello with those four bytes zero.
TLSSessionIDGeneratorFunc GenerateSessionID(std::string password);

class Client {
 public:
  // Versions 1-3 ("shadow-tls: unknown protocol version: %d").
  static Result<Client> New(int version, std::string password, bool strict_mode,
                            TLSHandshakeFunc handshake);

  // The proxy stream over `c`; the caller closes `c` after an error.
  conn::Task<Result<conn::ConnPtr>> DialContextConn(context::cancel::ContextPtr ctx,
                                                    conn::ConnPtr c) const;

 private:
  int version_ = 0;
  std::string password_;
  bool strict_mode_ = false;
  TLSHandshakeFunc handshake_;
};

struct ShadowTLSOption {
  std::string Password;
  std::string Host;
  std::string Fingerprint;
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientFingerprint;
  bool SkipCertVerify = false;
  std::string NameCertVerify;
  int Version = 2;
  std::vector<std::string> ALPN;
};

// The camouflage handshake of the adapters: the engine's own TLS client with the settings of
// `option` and the browser ClientHello `ClientFingerprint` names. A bad pin or key pair fails.
Result<TLSHandshakeFunc> NewFingerprintHandshake(const ShadowTLSOption& option);

// The client of the adapters (strict mode off): the handshake on the engine's own TLS client,
// with the browser ClientHello `ClientFingerprint` names.
conn::Task<Result<conn::ConnPtr>> NewShadowTLS(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                               const ShadowTLSOption& option);

}  // namespace tarsel::transport::shadowtls
