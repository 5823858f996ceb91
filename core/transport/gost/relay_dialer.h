#pragma once
// The GOST relay dialer: a stream to the relay server through the base dialer, optionally in
// TLS and in one stream of a multiplexer session, then a relay request naming the destination
// (none in forward mode) and the reply. TCP streams and UDP associations pass through it.
#include <memory>
#include <string>

#include "constant/adapters.h"
#include "transport/mux/session.h"

namespace tarsel::transport::gost {

namespace conn = common::net::conn;

struct RelayOption {
  std::string Server;
  int Port = 0;
  bool Forward = false;
  bool TLS = false;
  bool Mux = false;
  std::string SNI;
  std::string Username;
  std::string Password;
  bool SkipCertVerify = false;
  std::string NameCertVerify;
  std::string Fingerprint;
  std::string Certificate;
  std::string PrivateKey;
  std::string ClientFingerprint;
};

// The multiplexer settings of a relay stream: smux version 1, keep-alive off, frames of 32768
// bytes, 4 MiB for the session and 64 KiB per stream.
mux::SessionConfig RelayMuxConfig();

class RelayDialer final : public constant::Dialer {
 public:
  RelayDialer(std::shared_ptr<constant::Dialer> base, RelayOption option)
      : base_(std::move(base)), option_(std::move(option)) {}

  conn::Task<Result<conn::ConnPtr>> DialContext(context::ContextPtr ctx, std::string network,
                                                std::string address) override;
  // `remote` is the association's destination (an IP address and port).
  conn::Task<Result<conn::PacketConnPtr>> ListenPacket(context::ContextPtr ctx, std::string network,
                                                       std::string address,
                                                       conn::Addr remote) override;

  // The TLS server name: SNI, else Server, else the relay address's host.
  std::string ServerName() const;

 private:
  conn::Task<Result<conn::ConnPtr>> DialRelayServer(context::ContextPtr ctx);

  std::shared_ptr<constant::Dialer> base_;
  RelayOption option_;
};

}  // namespace tarsel::transport::gost
