#pragma once
// The client end of AnyTLS: every proxied connection is a stream in a pooled session; a new
// session is a TCP connection to the server, TLS, and the authentication message (the
// password's SHA-256, then a length and that many zero bytes of padding, sized by line 0 of
// the padding scheme). A stream starts with its destination in SOCKS form.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/adapters.h"
#include "constant/context_fwd.h"
#include "transport/anytls/padding/padding.h"
#include "transport/anytls/session/client.h"
#include "transport/socks5/addr.h"
#include "transport/vmess/tls.h"

namespace tarsel::transport::anytls {

namespace conn = common::net::conn;

using PasswordDigest = std::array<uint8_t, 32>;

PasswordDigest DigestOf(std::string_view password);

// The authentication message: digest, big-endian padding length, that many zero bytes.
std::vector<uint8_t> AuthMessage(const PasswordDigest& digest, uint16_t padding_length);

struct ClientConfig {
  std::string Password;
  std::string ClientMetadata;
  std::chrono::milliseconds IdleSessionCheckInterval{0};
  std::chrono::milliseconds IdleSessionTimeout{0};
  int MinIdleSession = 0;
  bool DisableReuse = false;
  // "host:port", the host in brackets when it holds a colon.
  std::string Server;
  std::shared_ptr<constant::Dialer> Dialer;
  vmess::TLSConfig TLS;
};

class Client {
 public:
  explicit Client(ClientConfig config);
  ~Client();

  // A stream to `destination`, its first bytes the destination itself.
  conn::Task<Result<conn::ConnPtr>> CreateProxy(context::ContextPtr ctx,
                                                socks5::AddrView destination);
  // Closes every session; later calls fail.
  Error Close();

  const ClientConfig& Config() const { return config_; }
  const session::Client& Sessions() const { return *sessions_; }
  std::shared_ptr<padding::Scheme> Padding() const { return padding_; }

 private:
  // Static with copies: a dial may still run when the client is gone.
  static conn::Task<Result<conn::ConnPtr>> DialOut(context::ContextPtr ctx, ClientConfig config,
                                                   PasswordDigest digest,
                                                   std::shared_ptr<padding::Scheme> padding);

  PasswordDigest digest_;
  ClientConfig config_;
  std::shared_ptr<padding::Scheme> padding_;
  std::shared_ptr<session::Client> sessions_;
};

}  // namespace tarsel::transport::anytls
