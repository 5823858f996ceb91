#pragma once
// The part of a TlsSession that both halves hand to their TLS handshake object unchanged; the
// client and the server session add what their handshakes answer differently.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/quic/tls_session.h"

namespace tarsel::transport::quic {

template <class Handshake>
class HandshakeTlsSession : public TlsSession {
 public:
  template <class... Args>
  explicit HandshakeTlsSession(Args&&... args) : handshake_(std::forward<Args>(args)...) {}

  Error Provide(Level level, std::span<const uint8_t> data) override {
    return handshake_.Provide(level, data);
  }
  std::vector<TlsEvent> TakeEvents() override { return handshake_.TakeEvents(); }
  bool Done() const override { return handshake_.Done(); }
  uint16_t CipherSuiteId() const override { return handshake_.CipherSuiteId(); }
  bool Resumed() const override { return handshake_.Resumed(); }
  bool EarlyDataAccepted() const override { return handshake_.EarlyDataAccepted(); }
  uint8_t FailureAlert() const override { return handshake_.FailureAlert(); }
  Result<std::vector<uint8_t>> ExportKeyingMaterial(std::string_view label,
                                                    std::span<const uint8_t> context,
                                                    size_t length) const override {
    return handshake_.ExportKeyingMaterial(label, context, length);
  }

 protected:
  Handshake handshake_;
};

}  // namespace tarsel::transport::quic
