/*
 * Carries out the server side of the TLS 1.3 handshake for QUIC, where the transport moves the
 * bytes and protects the packets. Provide takes in handshake data and leads it to OnClientHello
 * and then OnFinished; what they produce, messages to send and secrets to install, is queued in
 * events_ until TakeEvents collects it. The order of the queue matters, as a secret applies to
 * what comes after it. A retry keeps the state at the ClientHello and stores its transcript for
 * the second round. A failure goes through Fail, which is final.
 */
#include "component/tls/server/quic_handshake.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/handshake/signature.h"
#include "component/tls/server/server_messages.h"

namespace tarsel::component::tls::server {

namespace hs = handshake;

namespace {

constexpr uint16_t kQuicTransportParametersType = 0x39;

}  // namespace

// Returns the error it was given, so that a caller can record the failure and return in one
// statement. Provide refuses all data afterwards.
Error QuicServerHandshake::Fail(uint8_t alert, Error err) {
  state_ = State::kFailed;
  alert_ = alert;
  return err;
}

Error QuicServerHandshake::Provide(hs::Level level, std::span<const uint8_t> data) {
  if (state_ == State::kFailed) return Error::New("tls: handshake failed already");
  reader_.Add(data);
  if (reader_.TooLarge())
    return Fail(hs::alert::kDecodeError, Error::New("tls: message too large"));
  // One call may bring part of a message or several; an incomplete one stays in reader_ for the
  // next call.
  while (auto next = reader_.Next()) {
    const auto& [type, message] = *next;
    // A message must fit both the state and the encryption level it came at. After a retry the
    // state is unchanged, so a second hello passes here; once the handshake is done, nothing does.
    if (state_ == State::kClientHello && level == hs::Level::kInitial &&
        type == hs::message::kClientHello) {
      if (Error err = OnClientHello(message)) return err;
    } else if (state_ == State::kFinished && level == hs::Level::kHandshake &&
               type == hs::message::kFinished) {
      if (Error err = OnFinished(message)) return err;
    } else {
      return Fail(hs::alert::kUnexpectedMessage, Error::New("tls: unexpected handshake message"));
    }
  }
  return {};
}

std::vector<hs::Event> QuicServerHandshake::TakeEvents() {
  std::vector<hs::Event> out;
  out.swap(events_);
  return out;
}

// An empty result means that the outer hello is the one to answer; an error means the handshake
// has failed already.
Result<Bytes> QuicServerHandshake::OpenInnerHello(const ClientHelloInfo& outer,
                                                  const Bytes& outer_message) {
  if (!config_.ech) return Bytes{};
  if (retry_suite_) {
    // After a HelloRetryRequest the second hello follows the first one's fate.
    if (!ech_opened_) return Bytes{};
    if (!outer.ech)
      return Fail(hs::alert::kMissingExtension,
                  Error::New("tls: second ClientHello dropped ECH after it was accepted"));
    auto again = OpenEchAgain(outer, outer_message, *ech_opened_);
    if (!again)
      return Fail(hs::alert::kDecryptError, Error::New("tls: second inner ClientHello unreadable"));
    return std::move(*again);
  }
  if (!outer.ech) return Bytes{};
  EchServerKeys keys = config_.ech();
  auto opened = OpenEch(outer, outer_message, keys.keys);
  if (!opened) {
    // No key opened the hello. The handshake goes on with the outer one, and EncryptedExtensions
    // later hands the client these configurations.
    ech_retry_configs_ = std::move(keys.retry_configs);
    return Bytes{};
  }
  // The inner hello is copied before the move, since ech_opened_ must stay whole: its context
  // opens the hello that follows a retry.
  Bytes inner = opened->inner;
  ech_opened_ = std::move(*opened);
  return inner;
}

Error QuicServerHandshake::OnClientHello(const Bytes& outer_message) {
  auto outer = ParseClientHello(outer_message);
  if (!outer) return Fail(hs::alert::kDecodeError, outer.error());
  // The check sees the outer hello as received, before any ECH is opened, and runs again on the
  // hello after a retry.
  if (config_.check_hello) {
    HelloCheck check = config_.check_hello(*outer, outer_message);
    if (!check.accepted) {
      refused_ = true;
      return Fail(0, Error::New("tls: client hello refused"));
    }
    checked_ = true;
    seal_ = std::move(check.seal);
    peer_user_ = std::move(check.user);
  }
  auto inner = OpenInnerHello(*outer, outer_message);
  if (!inner) return inner.error();
  // From here on `message` and `hello` are the hello being answered. The transcript, the PSK
  // binder and the ECH confirmation must all use these same bytes, inner or outer.
  const Bytes& message = inner->empty() ? outer_message : *inner;
  auto hello = inner->empty() ? std::move(outer) : ParseClientHello(*inner);
  if (!hello) return Fail(hs::alert::kIllegalParameter, hello.error());
  if (!ListHas(hello->supported_versions, hs::version::kTls13))
    return Fail(hs::alert::kProtocolVersion, Error::New("tls: client does not offer TLS 1.3"));
  if (!hello->quic_transport_parameters)
    return Fail(hs::alert::kMissingExtension,
                Error::New("tls: client sent no QUIC transport parameters"));
  peer_parameters_ = hello->quic_transport_parameters;
  // The scheme follows the key (an RSA certificate signs with RSA-PSS) among those offered.
  const auto picked = hs::PickScheme(config_.credential.key.get(), hello->signature_schemes);
  if (!picked)
    return Fail(hs::alert::kHandshakeFailure,
                Error::New("tls: no signature scheme in common with the certificate"));
  for (uint16_t id : hello->cipher_suites) {
    if ((suite_ = hs::CipherSuiteById(id))) break;
  }
  if (!suite_)
    return Fail(hs::alert::kHandshakeFailure, Error::New("tls: no cipher suite in common"));
  // The stored retry transcript was hashed with the first suite's hash, and the client was told
  // that suite in the request.
  if (retry_suite_ && suite_->id != retry_suite_)
    return Fail(hs::alert::kIllegalParameter,
                Error::New("tls: second ClientHello changed the cipher suite"));
  // QUIC requires an application protocol: the server's first one the client offers.
  for (const auto& protocol : config_.alpn) {
    if (std::find(hello->alpn.begin(), hello->alpn.end(), protocol) != hello->alpn.end()) {
      alpn_ = protocol;
      break;
    }
  }
  if (alpn_.empty())
    return Fail(hs::alert::kNoApplicationProtocol,
                Error::New("tls: no application protocol in common"));
  const EVP_MD* md = suite_->md();
  auto exchange = AnswerKeyShare(*hello);
  if (!exchange) {
    // Only one retry is allowed: when the second hello has no usable share either, the handshake
    // fails.
    const auto group = retry_suite_ ? std::nullopt : RetryGroup(*hello);
    if (!group) return Fail(hs::alert::kHandshakeFailure, exchange.error());
    // Ask once for a share of a group both support; the transcript goes on from a hash of
    // this ClientHello, and the second one may not take early data.
    retry_suite_ = suite_->id;
    Bytes retry = HelloRetryRequestMessage(*hello, suite_->id, *group, EchAccepted());
    retry_transcript_ = hs::HandshakeMessage(hs::message::kMessageHash, hs::Hash(md, message));
    // The confirmation covers the message_hash and the request itself, so it comes before the
    // request is appended, and the bytes appended are the final ones.
    if (EchAccepted()) ConfirmEch(md, hello->random, retry_transcript_, retry, true);
    retry_transcript_.insert(retry_transcript_.end(), retry.begin(), retry.end());
    events_.push_back({hs::Event::Kind::kSend, hs::Level::kInitial, retry});
    // The second hello selects the protocol afresh; a value left over would hide that it offers
    // none in common.
    alpn_.clear();
    return {};
  }
  auto session = FindSession(*hello, message);
  if (!session) return session.error();
  resumed_ = session->has_value();
  // TakeEarlyData is called last because it can mark the ticket as used; after a retry it is not
  // called at all.
  early_accepted_ = resumed_ && !retry_suite_ && TakeEarlyData(*hello, **session);

  // Empty unless a retry was sent.
  transcript_ = retry_transcript_;
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  const Bytes early = hs::HkdfExtract(md, {}, resumed_ ? (*session)->psk : Bytes{});
  // The early secret covers the ClientHello alone, so it must be derived before the ServerHello is
  // appended.
  if (early_accepted_) {
    events_.push_back({hs::Event::Kind::kReadSecret, hs::Level::kEarly,
                       hs::DeriveSecret(md, early, "c e traffic", transcript_)});
  }
  // The 0 is the index of the chosen PSK identity; FindSession looks at the first one only.
  Bytes server_hello = ServerHelloMessage(*hello, suite_->id, *exchange,
                                          resumed_ ? std::optional<uint16_t>(0) : std::nullopt);
  if (EchAccepted()) ConfirmEch(md, hello->random, transcript_, server_hello, false);
  // The seal may still change the message, so it runs before the ServerHello enters the transcript
  // and the events.
  if (seal_) {
    if (Error err = seal_(server_hello)) return Fail(hs::alert::kInternalError, err);
  }
  transcript_.insert(transcript_.end(), server_hello.begin(), server_hello.end());
  const Bytes handshake_secret =
      hs::HkdfExtract(md, hs::DeriveSecret(md, early, "derived", {}), exchange->secret);
  OPENSSL_cleanse(exchange->secret.data(), exchange->secret.size());
  client_handshake_secret_ = hs::DeriveSecret(md, handshake_secret, "c hs traffic", transcript_);
  const Bytes server_hs = hs::DeriveSecret(md, handshake_secret, "s hs traffic", transcript_);
  master_secret_ = hs::HkdfExtract(md, hs::DeriveSecret(md, handshake_secret, "derived", {}), {});
  // The ServerHello goes out at the initial level, ahead of the handshake secrets, since the
  // client needs it to derive its own.
  events_.push_back({hs::Event::Kind::kSend, hs::Level::kInitial, server_hello});
  events_.push_back({hs::Event::Kind::kWriteSecret, hs::Level::kHandshake, server_hs});
  events_.push_back(
      {hs::Event::Kind::kReadSecret, hs::Level::kHandshake, client_handshake_secret_});

  Bytes extensions;
  hs::WireWriter ew(extensions);
  const size_t list = ew.Open(2);
  ew.U16(hs::extension::kAlpn);
  const size_t alpn_body = ew.Open(2);
  const size_t alpn_list = ew.Open(2);
  ew.PutVector(1, Bytes(alpn_.begin(), alpn_.end()));
  ew.Close(alpn_list);
  ew.Close(alpn_body);
  ew.U16(kQuicTransportParametersType);
  ew.PutVector(2, config_.transport_parameters);
  // An empty extension, type and zero length, tells the client that its early data was accepted.
  if (early_accepted_) {
    ew.U16(hs::extension::kEarlyData);
    ew.U16(0);
  }
  if (!ech_retry_configs_.empty()) {
    ew.U16(hs::extension::kEncryptedClientHello);
    ew.PutVector(2, ech_retry_configs_);
  }
  ew.Close(list);
  Bytes flight = hs::HandshakeMessage(hs::message::kEncryptedExtensions, extensions);
  transcript_.insert(transcript_.end(), flight.begin(), flight.end());
  // A resumed session was authenticated by the certificate of its first handshake.
  if (!resumed_) {
    const Bytes certificate = CertificateMessage(config_.credential);
    flight.insert(flight.end(), certificate.begin(), certificate.end());
    transcript_.insert(transcript_.end(), certificate.begin(), certificate.end());
    // The signature covers everything up to and including the Certificate, so that must be in the
    // transcript already.
    auto verify = CertificateVerifyMessage(md, config_.credential, *picked, transcript_);
    if (!verify) return Fail(hs::alert::kInternalError, verify.error());
    transcript_.insert(transcript_.end(), verify->begin(), verify->end());
    flight.insert(flight.end(), verify->begin(), verify->end());
  }
  const Bytes finished = FinishedMessage(md, server_hs, transcript_);
  transcript_.insert(transcript_.end(), finished.begin(), finished.end());
  flight.insert(flight.end(), finished.begin(), finished.end());
  events_.push_back({hs::Event::Kind::kSend, hs::Level::kHandshake, flight});

  // The client's application secret is derived now, while the transcript ends at the server's
  // Finished, but it is only stored: OnFinished releases it once the client has proved itself.
  client_application_secret_ = hs::DeriveSecret(md, master_secret_, "c ap traffic", transcript_);
  exporter_secret_ = hs::DeriveSecret(md, master_secret_, "exp master", transcript_);
  const Bytes server_app = hs::DeriveSecret(md, master_secret_, "s ap traffic", transcript_);
  // The server may write application data from here on, before the client's Finished has arrived.
  events_.push_back({hs::Event::Kind::kWriteSecret, hs::Level::kApplication, server_app});
  state_ = State::kFinished;
  return {};
}

Error QuicServerHandshake::OnFinished(const Bytes& message) {
  // transcript_ still ends at the server's Finished, which is just what the client's Finished
  // covers.
  const Bytes expected = FinishedMessage(suite_->md(), client_handshake_secret_, transcript_);
  if (message.size() != expected.size() ||
      CRYPTO_memcmp(message.data(), expected.data(), expected.size()) != 0)
    return Fail(hs::alert::kDecryptError, Error::New("tls: invalid client finished"));
  events_.push_back(
      {hs::Event::Kind::kReadSecret, hs::Level::kApplication, client_application_secret_});
  // Added only after the check; the resumption secret in IssueTicket has to cover this message.
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  state_ = State::kDone;
  if (config_.tickets) IssueTicket();
  return {};
}

// Gives the session to resume, or nothing when the handshake should go on as a full one. Only a
// wrong binder is an error, and it fails the handshake.
Result<std::optional<TicketState>> QuicServerHandshake::FindSession(const ClientHelloInfo& hello,
                                                                    const Bytes& message) {
  // Only psk_dhe_ke: a resumption still makes a fresh key exchange (forward secrecy).
  if (!config_.tickets || hello.psk_identities.empty() ||
      std::find(hello.psk_modes.begin(), hello.psk_modes.end(), hs::psk_mode::kPskDheKe) ==
          hello.psk_modes.end())
    return std::optional<TicketState>();
  // The first identity is the one the client prefers; the others are not looked at.
  auto ticket = config_.tickets->Open(hello.psk_identities.front().identity);
  // The hash must match, not the suite: a ticket from an AES-128-GCM suite with SHA-256 can resume
  // under ChaCha20-Poly1305, which uses SHA-256 as well.
  if (!ticket || !hs::CipherSuiteById(ticket->suite) ||
      hs::CipherSuiteById(ticket->suite)->md() != suite_->md())
    return std::optional<TicketState>();
  const EVP_MD* md = suite_->md();
  const size_t hash_len = static_cast<size_t>(EVP_MD_get_size(md));
  const Bytes early = hs::HkdfExtract(md, {}, ticket->psk);
  const Bytes binder_key = hs::DeriveSecret(md, early, "res binder", {});
  const Bytes finished_key = hs::ExpandLabel(md, binder_key, "finished", {}, hash_len);
  // The binder covers the transcript so far and this ClientHello up to the binders.
  Bytes covered = retry_transcript_;
  // The offset counts from the start of the message, header included. After a retry the binder
  // also covers the message_hash and the request.
  covered.insert(covered.end(), message.begin(),
                 message.begin() + static_cast<ptrdiff_t>(hello.psk_binders_offset));
  const Bytes expected = hs::Hmac(md, finished_key, hs::Hash(md, covered));
  const Bytes& binder = hello.psk_binders.front();
  // The ticket opened, so it was issued here; a binder that does not match shows that the client
  // does not hold its key.
  if (binder.size() != expected.size() ||
      CRYPTO_memcmp(binder.data(), expected.data(), expected.size()) != 0)
    return Fail(hs::alert::kDecryptError, Error::New("tls: invalid PSK binder"));
  return ticket;
}

bool QuicServerHandshake::TakeEarlyData(const ClientHelloInfo& hello, const TicketState& ticket) {
  if (!hello.early_data || !config_.accept_early_data || !ticket.early_data) return false;
  // Early data was sealed with the ticket's suite and meant for its application protocol.
  if (ticket.suite != suite_->id || ticket.alpn != alpn_) return false;
  // The client's view of the ticket's age must match ours: an old ClientHello sent again later
  // is refused early data.
  const int64_t server_age = config_.tickets->NowMs() - ticket.issued_ms;
  // The client adds age_add to the age modulo 2^32, and the unsigned subtraction undoes the wrap.
  // With an age_add of 4294967000 and an age of 1000 it sends 704, and 704 - 4294967000 wraps back
  // to 1000.
  const int64_t client_age =
      static_cast<int64_t>(hello.psk_identities.front().obfuscated_age - ticket.age_add);
  if (client_age > server_age + kEarlyDataAgeToleranceMs ||
      client_age < server_age - kEarlyDataAgeToleranceMs)
    return false;
  // app_data holds the transport parameters in force when the ticket was issued, so the callback
  // can judge whether early data sent under them still fits.
  if (!config_.accept_early_data(ticket.app_data)) return false;
  // Last, so a refusal for another reason does not use the ticket up.
  return config_.tickets->FirstEarlyUse(hello.psk_identities.front().identity);
}

void QuicServerHandshake::IssueTicket() {
  const EVP_MD* md = suite_->md();
  // This runs after OnFinished has added the client's Finished, because the resumption secret
  // covers the complete handshake.
  const Bytes resumption = hs::DeriveSecret(md, master_secret_, "res master", transcript_);
  const Bytes nonce = {0};  // one ticket per connection
  TicketState state;
  state.suite = suite_->id;
  // The client derives the same PSK from the nonce in the message, so the PSK itself is never sent
  // in the clear.
  state.psk = hs::ExpandLabel(md, resumption, "resumption", nonce,
                              static_cast<size_t>(EVP_MD_get_size(md)));
  state.issued_ms = config_.tickets->NowMs();
  RAND_bytes(reinterpret_cast<uint8_t*>(&state.age_add), sizeof(state.age_add));
  state.alpn = alpn_;
  // Whether early data is allowed is fixed in the ticket; TakeEarlyData checks it again on
  // resumption.
  state.early_data = static_cast<bool>(config_.accept_early_data);
  state.app_data = config_.transport_parameters;
  const Bytes ticket = config_.tickets->Seal(state);
  // The ticket has been sealed by now, so this copy of the PSK is no longer needed.
  OPENSSL_cleanse(state.psk.data(), state.psk.size());
  Bytes body;
  hs::WireWriter w(body);
  w.U32(config_.tickets->LifetimeSeconds());
  // This must be the value sealed into the ticket, or the age check in TakeEarlyData would be off
  // by the difference.
  w.U32(state.age_add);
  w.PutVector(1, nonce);
  w.PutVector(2, ticket);
  const size_t extensions = w.Open(2);
  if (state.early_data) {
    // QUIC has no early-data byte limit: the value is fixed (RFC 9001 section 4.6.1).
    w.U16(hs::extension::kEarlyData);
    w.U16(4);
    w.U32(0xffffffff);
  }
  w.Close(extensions);
  events_.push_back({hs::Event::Kind::kSend, hs::Level::kApplication,
                     hs::HandshakeMessage(hs::message::kNewSessionTicket, body)});
}

Result<Bytes> QuicServerHandshake::ExportKeyingMaterial(std::string_view label,
                                                        std::span<const uint8_t> context,
                                                        size_t length) const {
  // The exporter secret exists once the server's Finished is out; the client is not yet
  // confirmed then, but both ends derive the same bytes from the same transcript.
  if (state_ != State::kFinished && state_ != State::kDone)
    return Error::New("tls: exporter used before the handshake is done");
  // Uses the hash of the negotiated suite. A handshake that failed after deriving the secret does
  // not get this far, since its state is neither of the two above.
  return hs::ExportKeyingMaterial(suite_->md(), exporter_secret_, label, context, length);
}

}  // namespace tarsel::component::tls::server
