/*
 * Adapts the engine's QUIC server handshake to the TlsSession interface: the shared base class
 * drives it, and the overrides here pass on the answers that are specific to a server.
 */
#include "transport/quic/handshake_tls_session.h"
#include "transport/quic/tls_session.h"

namespace tarsel::transport::quic {

namespace {

class ServerTlsSession final
    : public HandshakeTlsSession<component::tls::server::QuicServerHandshake> {
 public:
  explicit ServerTlsSession(component::tls::server::QuicServerConfig config)
      : HandshakeTlsSession(std::move(config)) {}

  std::string Alpn() const override { return handshake_.Alpn(); }
  std::optional<std::vector<uint8_t>> PeerTransportParameters() const override {
    return handshake_.PeerTransportParameters();
  }
  // The server keys 0-RTT with the suite it negotiated.
  uint16_t EarlyCipherSuiteId() const override { return handshake_.CipherSuiteId(); }
  bool Refused() const override { return handshake_.Refused(); }
  bool MaySend() const override { return handshake_.MaySend(); }
  std::string PeerUser() const override { return handshake_.PeerUser(); }
};

}  // namespace

// There is no start step and no error result, unlike in NewClientTlsSession: a TLS server has
// nothing to say until a ClientHello comes in.
std::unique_ptr<TlsSession> NewServerTlsSession(component::tls::server::QuicServerConfig config) {
  return std::make_unique<ServerTlsSession>(std::move(config));
}

}  // namespace tarsel::transport::quic
