#pragma once
// The TLS 1.3 handshake as QUIC runs it: handshake messages travel in CRYPTO frames per
// encryption level instead of records, each level's secrets key the packets, and the
// transport parameters ride in their own extension.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/ca/tls_config.h"
#include "component/tls/handshake/client.h"
#include "component/tls/server/quic_handshake.h"

namespace tarsel::transport::quic {

using Level = component::tls::handshake::Level;
using TlsEvent = component::tls::handshake::Event;

inline constexpr uint16_t kQuicTransportParametersExtension = 0x39;

class TlsSession {
 public:
  virtual ~TlsSession() = default;
  // Handshake bytes the peer sent at `level`.
  virtual Error Provide(Level level, std::span<const uint8_t> data) = 0;
  // Bytes to send and secrets to install, in order.
  virtual std::vector<TlsEvent> TakeEvents() = 0;
  virtual bool Done() const = 0;
  virtual uint16_t CipherSuiteId() const = 0;
  virtual std::string Alpn() const = 0;
  // The peer's encoded transport parameters once its extension was read.
  virtual std::optional<std::vector<uint8_t>> PeerTransportParameters() const = 0;
  virtual bool Resumed() const = 0;
  // 0-RTT: whether it is taken (a server decides at the ClientHello, a client learns it from
  // the server's EncryptedExtensions), and the suite its keys use.
  virtual bool EarlyDataAccepted() const = 0;
  // A client's offered 0-RTT that the server can no longer take (after a HelloRetryRequest).
  virtual bool EarlyDataRefused() const { return false; }
  virtual uint16_t EarlyCipherSuiteId() const = 0;
  // A client offering 0-RTT: the server's transport parameters remembered with the session.
  virtual std::optional<std::vector<uint8_t>> RememberedTransportParameters() const {
    return std::nullopt;
  }
  // A server whose ClientHello check refused the client: nothing may go out to it. Until the
  // check took the client, the server sends nothing at all (not even acknowledgements).
  virtual bool Refused() const { return false; }
  virtual bool MaySend() const { return true; }
  // The user the handshake proved inside its hellos (JLS); empty for none.
  virtual std::string PeerUser() const { return {}; }
  // The TLS alert that explains a failure (sent as CRYPTO_ERROR 0x100 + alert).
  virtual uint8_t FailureAlert() const = 0;
  // The TLS 1.3 keying-material exporter (RFC 8446 section 7.5) of the session.
  virtual Result<std::vector<uint8_t>> ExportKeyingMaterial(std::string_view label,
                                                            std::span<const uint8_t> context,
                                                            size_t length) const = 0;
};

// A client that proves a user inside its ClientHello (JLS): `seal` rewrites the hello before it
// is sent, and `server_proved` decides from the ServerHello (header included) whether the
// server proved itself back; that decision replaces the certificate check, and a server that
// did not prove itself fails the handshake.
struct HelloProof {
  std::function<Error(component::tls::handshake::ClientHello&)> seal;
  std::function<bool(std::span<const uint8_t> server_hello)> server_proved;
};

// The client half over the engine's TLS 1.3 handshake: server name, roots, verification and
// ALPN and session cache from `config`; `transport_parameters` are the encoded parameters to
// announce. Tickets are kept with the server's transport parameters; with `early_data`, a
// stored session that allows it is resumed with 0-RTT.
Result<std::unique_ptr<TlsSession>> NewClientTlsSession(
    component::ca::TLSConfigPtr config, std::vector<uint8_t> transport_parameters,
    bool early_data = false, std::shared_ptr<const HelloProof> proof = nullptr);

// The server half: certificate, application protocols, the encoded transport parameters, and
// tickets and early data when the configuration has them.
std::unique_ptr<TlsSession> NewServerTlsSession(component::tls::server::QuicServerConfig config);

}  // namespace tarsel::transport::quic
