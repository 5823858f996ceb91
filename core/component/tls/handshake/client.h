#pragma once
// The client side of the TLS 1.3 handshake as a state machine apart from any record layer: it
// takes handshake bytes per encryption level and answers with events (messages to send at a
// level, traffic secrets to install), so the TLS record layer and QUIC can both drive it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/ca/tls_config.h"
#include "component/tls/handshake/cipher_suite.h"
#include "component/tls/handshake/client_hello.h"
#include "component/tls/handshake/messages.h"
#include "component/tls/handshake/tls12.h"

namespace tarsel::component::tls::handshake {

// Encryption levels, numbered as QUIC numbers them; kEarly (0-RTT) only in QUIC.
enum class Level : uint8_t { kInitial = 0, kEarly = 1, kHandshake = 2, kApplication = 3 };

struct Event {
  enum class Kind {
    kSend,         // handshake bytes to send at `level`
    kReadSecret,   // from now on the peer writes at `level` with the secret in `data`
    kWriteSecret,  // from now on we write at `level` with the secret in `data`
    // TLS 1.2 (records only): the peer's keys (EncodeKeys12), in force from its
    // change_cipher_spec on; our keys, in force after we send change_cipher_spec.
    kReadKeys12,
    kWriteKeys12,
  };
  Kind kind;
  Level level;
  Bytes data;
};

// The handshake's error when the server did not take the encrypted ClientHello; the
// configurations it offered for a retry are in EchRetryConfigs.
extern const Error ErrECHRejected;  // "tls: server rejected ECH"

class ClientHandshake {
 public:
  // The server name, roots, verification, client certificate, ALPN and session cache come from
  // `config`; the ClientHello's layout from `layout`.
  ClientHandshake(ca::TLSConfigPtr config, HelloLayout layout);
  // The same with fixed random draws (tests).
  ClientHandshake(ca::TLSConfigPtr config, HelloLayout layout, HelloRandom draws);

  // Changes the ClientHello's layout before Start (fresh random draws follow).
  Error EditLayout(const std::function<void(HelloLayout&)>& edit);
  const HelloLayout& Layout() const { return layout_; }
  // Called once with the first ClientHello before it is marshalled for sending; it may change
  // the session id (REALITY seals its token there). Its error ends the handshake.
  using HelloSealer = std::function<Error(ClientHello&)>;
  void SetHelloSealer(HelloSealer sealer) { sealer_ = std::move(sealer); }
  // How sessions are kept and used (QUIC sets this before Start).
  struct SessionOptions {
    // Sessions are stored under this prefix and the server name.
    std::string key_prefix{};
    // What to remember with every ticket (QUIC: the server's transport parameters).
    std::function<Bytes()> remember{};
    // Offer early data (0-RTT) when the stored session allows it; its write secret is then an
    // event at kEarly right after the ClientHello.
    bool early_data = false;
    // QUIC: a ticket's early_data limit must be 0xffffffff (RFC 9001 section 4.6.1).
    bool quic = false;
  };
  void SetSessionOptions(SessionOptions options) { session_options_ = std::move(options); }
  // Builds the first ClientHello.
  Error Start();
  // Handshake bytes the server sent at `level`; any number of messages or parts of one.
  Error Provide(Level level, std::span<const uint8_t> data);
  // Events in the order they must be applied.
  std::vector<Event> TakeEvents();

  // Starts a key update of our direction (and asks the server for one when `ask_peer`).
  Error UpdateKeys(bool ask_peer);

  bool Done() const { return state_ == State::kDone; }
  // The alert that tells the server why the handshake failed (after an error).
  uint8_t FailureAlert() const { return alert_; }

  // --- after the handshake ---
  uint16_t Version() const { return version_; }
  // The TLS 1.3 suite (null in TLS 1.2).
  const CipherSuite* Suite() const { return suite_; }
  uint16_t CipherSuiteId() const { return suite12_ ? suite12_->id : suite_ ? suite_->id : 0; }
  const std::string& NegotiatedProtocol() const { return alpn_; }
  bool Resumed() const { return resumed_; }
  // Early data: offered in the ClientHello, and taken by the server (known after its
  // EncryptedExtensions; a HelloRetryRequest refuses it).
  bool EarlyDataOffered() const { return early_offered_; }
  bool EarlyDataAccepted() const { return early_accepted_; }
  // Offered early data that can no longer be taken: after a HelloRetryRequest, or an
  // EncryptedExtensions without early_data.
  bool EarlyDataRefused() const {
    return early_offered_ && !early_accepted_ &&
           (retried_ || (state_ != State::kServerHello && state_ != State::kEncryptedExtensions));
  }
  // The suite early data is sealed with (the offered session's).
  uint16_t EarlyCipherSuiteId() const { return offered_ ? offered_->suite : 0; }
  // What was remembered with the offered session (null when none is offered).
  const Bytes* RememberedWithSession() const { return offered_ ? &offered_->app_data : nullptr; }
  // The TLS 1.3 key share group the server chose (known once its ServerHello is read).
  uint16_t KeyShareGroup() const { return key_share_group_; }
  const std::vector<RawExtension>& PeerExtensions() const { return peer_extensions_; }
  const std::vector<ca::X509Ptr>& PeerCertificates() const { return peer_certificates_; }
  const ClientHello* Hello() const { return hello_ ? &*hello_ : nullptr; }
  // Whether the server took the encrypted ClientHello; after a refusal, the configurations it
  // sent for a retry (an ECHConfigList, possibly empty).
  bool EchAccepted() const;
  const Bytes& EchRetryConfigs() const { return ech_retry_configs_; }
  // The first ClientHello as sent.
  const Bytes& FirstHello() const { return first_hello_; }
  // The TLS 1.3 ServerHello message as received (empty before it and after a TLS 1.2 one).
  const Bytes& ServerHelloMessage() const { return server_hello_; }
  Result<Bytes> ExportKeyingMaterial(std::string_view label, std::span<const uint8_t> context,
                                     size_t length) const;

 private:
  enum class State {
    kStart,
    kServerHello,
    kEncryptedExtensions,
    kCertificateOrRequest,
    kCertificate,
    kCertificateVerify,
    kFinished,
    // TLS 1.2
    kCertificate12,
    kServerKeyExchange12,
    kServerHelloDone12,
    kFinished12,
    kDone,
    kFailed,
  };

  Error Handle(uint8_t type, const Bytes& message);
  Error OnServerHello(const Bytes& message);
  Error OnRetry(const ServerHello& hrr, const Bytes& message);
  Error OnEncryptedExtensions(const Bytes& message);
  Error OnCertificateRequest(const Bytes& message);
  Error OnCertificate(const Bytes& body);
  Error OnCertificateVerify(const Bytes& message);
  Error OnFinished(const Bytes& message);
  Error OnNewSessionTicket(const Bytes& message);
  Error OnKeyUpdate(const Bytes& message);
  Error Fail(uint8_t alert, Error err);
  // Which keys a message in the current state may arrive under.
  bool LevelFits(Level level) const;

  // TLS 1.2 (client_tls12.cpp).
  Error OnServerHello12(const ServerHello& sh, const Bytes& message);
  Error Handle12(uint8_t type, const Bytes& message, Level level);
  Error OnServerKeyExchange12(const Bytes& message);
  Error OnCertificateRequest12(const Bytes& message);
  Error OnServerHelloDone12(const Bytes& message);
  Error OnFinished12(const Bytes& message);
  // Reads the server's Certificate message body (TLS 1.3 form when `tls13`), keeps the chain and
  // verifies it; failures are sent as their alerts.
  Error AcceptServerCertificates(std::span<const uint8_t> body, bool tls13);
  Error VerifyPeer();
  // ECH (client_ech.cpp): builds the inner and outer ClientHellos, and reads the server's
  // answer from its ServerHello or HelloRetryRequest.
  Error PrepareEch();
  Error CheckEchAcceptance(const Bytes& server_hello, const EVP_MD* md);
  Error OnEchRetry(const ServerHello& hrr, const Bytes& message, std::optional<uint16_t> group);
  // The name the certificate must be for: the public name after a refused ECH.
  const std::string& VerifiedName() const;
  Bytes ClientFlight();
  Bytes FinishedMessage(std::span<const uint8_t> base_secret, std::span<const uint8_t> transcript);

  // Resumption: the session offered in the ClientHello, if any.
  struct Session {
    uint16_t suite = 0;
    Bytes psk;
    Bytes ticket;
    uint32_t age_add = 0;
    uint32_t lifetime = 0;
    int64_t issued_ms = 0;
    uint32_t max_early_data = 0;
    std::string alpn;
    Bytes app_data;
  };
  static Bytes EncodeSession(const Session& s);
  static std::optional<Session> DecodeSession(std::span<const uint8_t> data);
  std::string SessionKey() const;
  // Marshals the ClientHello, with the PSK binder when a session is offered.
  Bytes MarshalHello();

  ca::TLSConfigPtr config_;
  HelloLayout layout_;
  HelloSealer sealer_;
  Bytes server_hello_;
  std::optional<HelloRandom> draws_;
  std::optional<ClientHello> hello_;
  struct EchOffer;
  std::shared_ptr<EchOffer> ech_;
  Bytes ech_retry_configs_;
  std::optional<Session> offered_;
  Bytes early_secret_;
  SessionOptions session_options_;
  bool early_offered_ = false;
  bool early_accepted_ = false;

  State state_ = State::kStart;
  uint8_t alert_ = 0;
  std::vector<Event> events_;
  MessageReader reader_;
  Level reader_level_ = Level::kInitial;
  Bytes transcript_;
  Bytes first_hello_;
  bool retried_ = false;
  uint16_t retry_suite_ = 0;

  uint16_t version_ = 0;
  const CipherSuite* suite_ = nullptr;
  bool resumed_ = false;
  bool certificate_requested_ = false;
  uint16_t key_share_group_ = 0;
  uint16_t alps_type_ = 0;  // the ALPS code point the server answered with
  Bytes request_context_;
  std::vector<uint16_t> request_schemes_;
  std::string alpn_;
  std::vector<RawExtension> peer_extensions_;
  std::vector<ca::X509Ptr> peer_certificates_;
  Bytes handshake_secret_;
  Bytes master_secret_;
  Bytes client_handshake_secret_;
  Bytes server_handshake_secret_;
  Bytes client_application_secret_;
  Bytes server_application_secret_;
  Bytes exporter_secret_;
  Bytes resumption_secret_;

  // TLS 1.2
  const CipherSuite12* suite12_ = nullptr;
  Bytes server_random_;
  bool extended_master_secret_ = false;
  uint16_t server_group_ = 0;
  Bytes server_point_;
  Bytes master_secret12_;
};

}  // namespace tarsel::component::tls::handshake
