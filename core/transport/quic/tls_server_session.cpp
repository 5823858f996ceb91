#include "transport/quic/tls_session.h"

namespace tarsel::transport::quic {

namespace {

class ServerTlsSession final : public TlsSession {
 public:
  explicit ServerTlsSession(component::tls::server::QuicServerConfig config)
      : handshake_(std::move(config)) {}

  Error Provide(Level level, std::span<const uint8_t> data) override {
    return handshake_.Provide(level, data);
  }
  std::vector<TlsEvent> TakeEvents() override { return handshake_.TakeEvents(); }
  bool Done() const override { return handshake_.Done(); }
  uint16_t CipherSuiteId() const override { return handshake_.CipherSuiteId(); }
  std::string Alpn() const override { return handshake_.Alpn(); }
  std::optional<std::vector<uint8_t>> PeerTransportParameters() const override {
    return handshake_.PeerTransportParameters();
  }
  bool Resumed() const override { return handshake_.Resumed(); }
  bool EarlyDataAccepted() const override { return handshake_.EarlyDataAccepted(); }
  uint16_t EarlyCipherSuiteId() const override { return handshake_.CipherSuiteId(); }
  uint8_t FailureAlert() const override { return handshake_.FailureAlert(); }
  Result<std::vector<uint8_t>> ExportKeyingMaterial(std::string_view label,
                                                    std::span<const uint8_t> context,
                                                    size_t length) const override {
    return handshake_.ExportKeyingMaterial(label, context, length);
  }

 private:
  component::tls::server::QuicServerHandshake handshake_;
};

}  // namespace

std::unique_ptr<TlsSession> NewServerTlsSession(component::tls::server::QuicServerConfig config) {
  return std::make_unique<ServerTlsSession>(std::move(config));
}

}  // namespace tarsel::transport::quic
