/*
 * Builds the client side of a QUIC handshake on top of the engine's TLS client.
 * NewClientTlsSession trims the hello layout, adjusts the configuration, wires up session
 * resumption and then starts the handshake, so a caller receives a session that is already under
 * way. When a HelloProof is given, a shared ProofCheck links the certificate callback inside the
 * configuration with the handshake whose ServerHello it must judge.
 */
#include "component/tls/handshake/codes.h"
#include "transport/quic/handshake_tls_session.h"
#include "transport/quic/tls_session.h"

namespace tarsel::transport::quic {

namespace hs = component::tls::handshake;

namespace {

// The engine's own ClientHello cut to what QUIC allows: TLS 1.3 alone, its three suites, no
// legacy session id (QUIC has no middlebox compatibility mode), and the transport parameters.
hs::HelloLayout QuicHelloLayout(std::vector<uint8_t> transport_parameters) {
  hs::HelloLayout layout = hs::DefaultHelloLayout();
  layout.cipher_suites = {hs::suite::kAes128GcmSha256, hs::suite::kAes256GcmSha384,
                          hs::suite::kChacha20Poly1305Sha256};
  layout.session_id = false;
  std::vector<hs::ExtensionLayout> kept;
  for (auto& e : layout.extensions) {
    // These three extensions serve TLS 1.2 and older, which this hello does not offer.
    if (e.type == hs::extension::kExtendedMasterSecret ||
        e.type == hs::extension::kRenegotiationInfo || e.type == hs::extension::kEcPointFormats)
      continue;
    if (e.type == hs::extension::kSupportedVersions) e.values = {hs::version::kTls13};
    kept.push_back(std::move(e));
  }
  kept.push_back(hs::ExtensionLayout{.type = kQuicTransportParametersExtension,
                                     .data = std::move(transport_parameters)});
  layout.extensions = std::move(kept);
  return layout;
}

// What a proving client's certificate check reads: the ServerHello of its own handshake.
struct ProofCheck {
  std::shared_ptr<const HelloProof> proof;
  // Borrowed, not owned: set once the session's handshake exists and cleared by the session's
  // destructor.
  const hs::ClientHandshake* handshake = nullptr;
};

// The configuration with the proof's decision in place of the certificate check.
component::ca::TLSConfigPtr WithProofCheck(component::ca::TLSConfigPtr config,
                                           const std::shared_ptr<ProofCheck>& check) {
  if (!check) return config;
  // The caller's configuration may be shared with other connections, so the callback goes into a
  // copy. Without a proof the configuration passes through untouched and its own verification
  // stays in force.
  auto copy = std::make_shared<component::ca::TLSConfig>(*config);
  // The certificates and the name are ignored here. A check whose handshake pointer is null fails
  // as well, so a missing ServerHello source cannot count as proof.
  copy->VerifyConnection = [check](const std::vector<X509*>&, const std::string&) -> Error {
    if (check->handshake && check->proof->server_proved(check->handshake->ServerHelloMessage()))
      return {};
    return Error::New("tls: jls authentication failed");
  };
  return copy;
}

class ClientTlsSession final : public HandshakeTlsSession<hs::ClientHandshake> {
 public:
  // The base class is initialised before check_, so WithProofCheck still sees the pointer that is
  // moved away afterwards.
  ClientTlsSession(component::ca::TLSConfigPtr config, std::vector<uint8_t> params, bool early_data,
                   std::shared_ptr<ProofCheck> check)
      : HandshakeTlsSession(WithProofCheck(std::move(config), check),
                            QuicHelloLayout(std::move(params))),
        check_(std::move(check)) {
    if (check_) {
      // The callback was installed before the handshake was built, so the pointer can be filled in
      // only now. This and the sealer must be in place before Start, which sets the handshake
      // going.
      check_->handshake = &handshake_;
      handshake_.SetHelloSealer(check_->proof->seal);
    }
    // QUIC sessions are kept apart from those of TLS over TCP to the same name, each with the
    // server's transport parameters, which bound what 0-RTT may send.
    handshake_.SetSessionOptions(
        {.key_prefix = "quic ",
         .remember = [this] { return PeerTransportParameters().value_or(hs::Bytes{}); },
         .early_data = early_data,
         .quic = true});
  }

  // The callback holds its own reference to the check and may outlive the session with the
  // configuration. This body runs before the base class destroys handshake_, so the callback is
  // never left with a dangling pointer.
  ~ClientTlsSession() override {
    if (check_) check_->handshake = nullptr;
  }

  Error Start() { return handshake_.Start(); }
  std::string Alpn() const override { return handshake_.NegotiatedProtocol(); }
  std::optional<std::vector<uint8_t>> PeerTransportParameters() const override {
    for (const auto& e : handshake_.PeerExtensions())
      if (e.type == kQuicTransportParametersExtension) return e.data;
    return std::nullopt;
  }
  bool EarlyDataRefused() const override { return handshake_.EarlyDataRefused(); }
  uint16_t EarlyCipherSuiteId() const override { return handshake_.EarlyCipherSuiteId(); }
  std::optional<std::vector<uint8_t>> RememberedTransportParameters() const override {
    const hs::Bytes* remembered = handshake_.RememberedWithSession();
    // Empty bytes count as nothing remembered, since the remember callback stores empty bytes when
    // the server's parameters are not known.
    if (!remembered || remembered->empty()) return std::nullopt;
    return *remembered;
  }

 private:
  std::shared_ptr<ProofCheck> check_;
};

}  // namespace

Result<std::unique_ptr<TlsSession>> NewClientTlsSession(component::ca::TLSConfigPtr config,
                                                        std::vector<uint8_t> transport_parameters,
                                                        bool early_data,
                                                        std::shared_ptr<const HelloProof> proof) {
  std::shared_ptr<ProofCheck> check;
  // A null proof leaves check null, which is how the later steps know to keep the ordinary
  // certificate check.
  if (proof) check = std::make_shared<ProofCheck>(ProofCheck{std::move(proof), nullptr});
  auto session = std::make_unique<ClientTlsSession>(
      std::move(config), std::move(transport_parameters), early_data, std::move(check));
  // If the start fails, the session is destroyed here and the caller gets the error alone.
  if (Error err = session->Start()) return err;
  return std::unique_ptr<TlsSession>(std::move(session));
}

}  // namespace tarsel::transport::quic
