#pragma once
// The server side of the TLS 1.3 handshake as QUIC runs it: no records, the messages of each
// encryption level in and out as bytes, the secrets of each level as events, ALPN required and
// the transport parameters carried in EncryptedExtensions. A full handshake with an X25519 (or
// hybrid) share, asked for with a HelloRetryRequest when the client sent none, or a resumption
// (psk_dhe_ke: the ticket's PSK and a fresh share) with 0-RTT when the caller takes it; ECH
// when the caller has keys; no client certificates.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/tls/handshake/client.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech.h"
#include "component/tls/server/session_tickets.h"

namespace tarsel::component::tls::server {

// What a ClientHello check decided: whether the client is answered, how its ServerHello is
// sealed (none: as it is) and the user it proved (empty: none).
struct HelloCheck {
  bool accepted = false;
  Conn::ServerHelloSealer seal;
  std::string user;
};

struct QuicServerConfig {
  Credential credential;
  // Application protocols in the server's order of preference.
  std::vector<std::string> alpn;
  // The encoded transport parameters to announce.
  Bytes transport_parameters;
  // Null: no tickets are issued and no session is resumed.
  std::shared_ptr<SessionTickets> tickets;
  // Null: no early data. Otherwise tickets allow it, and it is taken when this accepts the
  // transport parameters remembered with the ticket (0-RTT data was sent within their limits).
  std::function<bool(std::span<const uint8_t> remembered_parameters)> accept_early_data;
  // Null: every client is answered. Otherwise it decides on the ClientHello before anything is
  // sent (JLS proves the user inside it); a refused handshake fails without an answer.
  std::function<HelloCheck(const ClientHelloInfo& hello, const Bytes& message)> check_hello =
      nullptr;
  // Null: ECH is not answered (the outer hello is). Otherwise called for each ClientHello that
  // offers ECH: an inner hello one of the keys opens is the one answered; else the outer one
  // is, with the retry configurations.
  std::function<EchServerKeys()> ech = nullptr;
};

// How far the client's idea of a ticket's age may be from the server's before early data is
// refused (a ClientHello held back and replayed later fails it).
inline constexpr int64_t kEarlyDataAgeToleranceMs = 10'000;

class QuicServerHandshake {
 public:
  explicit QuicServerHandshake(QuicServerConfig config) : config_(std::move(config)) {}

  // Handshake bytes the client sent at `level`.
  Error Provide(handshake::Level level, std::span<const uint8_t> data);
  std::vector<handshake::Event> TakeEvents();

  bool Done() const { return state_ == State::kDone; }
  uint16_t CipherSuiteId() const { return suite_ ? suite_->id : 0; }
  const std::string& Alpn() const { return alpn_; }
  const std::optional<Bytes>& PeerTransportParameters() const { return peer_parameters_; }
  bool Resumed() const { return resumed_; }
  // Whether the client's 0-RTT data is taken (its read secret is then an event at kEarly).
  bool EarlyDataAccepted() const { return early_accepted_; }
  uint8_t FailureAlert() const { return alert_; }
  // The ClientHello check refused the client: nothing may be sent to it.
  bool Refused() const { return refused_; }
  // Whether the handshake may send: the check (when there is one) took the client.
  bool MaySend() const { return !config_.check_hello || checked_; }
  // The user the ClientHello check found.
  const std::string& PeerUser() const { return peer_user_; }
  // Whether the client's inner ClientHello (ECH) was answered.
  bool EchAccepted() const { return ech_opened_.has_value(); }
  // The TLS 1.3 exporter (RFC 8446 section 7.5), available once the server's Finished is sent.
  Result<Bytes> ExportKeyingMaterial(std::string_view label, std::span<const uint8_t> context,
                                     size_t length) const;

 private:
  enum class State { kClientHello, kFinished, kDone, kFailed };
  Error OnClientHello(const Bytes& outer_message);
  // The inner hello of `outer` when ECH opens it (empty: the outer one is answered).
  Result<Bytes> OpenInnerHello(const ClientHelloInfo& outer, const Bytes& outer_message);
  Error OnFinished(const Bytes& message);
  Error Fail(uint8_t alert, Error err);
  // The ticket to resume with, after its binder checked out; an error for a wrong binder.
  Result<std::optional<TicketState>> FindSession(const ClientHelloInfo& hello,
                                                 const Bytes& message);
  bool TakeEarlyData(const ClientHelloInfo& hello, const TicketState& ticket);
  void IssueTicket();

  QuicServerConfig config_;
  State state_ = State::kClientHello;
  uint8_t alert_ = 0;
  handshake::MessageReader reader_;
  std::vector<handshake::Event> events_;
  const handshake::CipherSuite* suite_ = nullptr;
  std::string alpn_;
  std::optional<Bytes> peer_parameters_;
  bool resumed_ = false;
  bool early_accepted_ = false;
  bool refused_ = false;
  bool checked_ = false;
  Conn::ServerHelloSealer seal_;
  std::string peer_user_;
  // The first inner hello's context once ECH was accepted; the retry configurations once it
  // was not.
  std::optional<EchOpened> ech_opened_;
  Bytes ech_retry_configs_;
  // After a HelloRetryRequest: the message_hash of the first ClientHello and the request.
  Bytes retry_transcript_;
  uint16_t retry_suite_ = 0;
  Bytes transcript_;
  Bytes master_secret_;
  Bytes client_handshake_secret_;
  Bytes client_application_secret_;
  Bytes exporter_secret_;
};

}  // namespace tarsel::component::tls::server
