#include "component/tls/handshake/client.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>

#include "common/ntp/clock.h"
#include "component/ca/cert_pool.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/handshake/signature.h"

namespace tarsel::component::tls::handshake {

namespace {

int64_t NowMs(const ca::Clock& clock) {
  const auto now = clock ? clock() : common::ntp::Now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

bool Contains(const std::vector<uint16_t>& list, uint16_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Schemes a TLS 1.3 server may sign its CertificateVerify with.
bool AllowedInTls13(uint16_t s) {
  return s == scheme::kEcdsaP256Sha256 || s == scheme::kEcdsaP384Sha384 ||
         s == scheme::kEcdsaP521Sha512 ||
         (s >= scheme::kRsaPssRsaeSha256 && s <= scheme::kRsaPssPssSha512);
}

}  // namespace

ClientHandshake::ClientHandshake(ca::TLSConfigPtr config, HelloLayout layout)
    : config_(std::move(config)), layout_(std::move(layout)) {}

ClientHandshake::ClientHandshake(ca::TLSConfigPtr config, HelloLayout layout, HelloRandom draws)
    : config_(std::move(config)), layout_(std::move(layout)), draws_(std::move(draws)) {}

Error ClientHandshake::Fail(uint8_t alert, Error err) {
  state_ = State::kFailed;
  alert_ = alert;
  return err;
}

std::string ClientHandshake::SessionKey() const {
  if (config_->ServerName.empty()) return {};
  return session_options_.key_prefix + config_->ServerName;
}

Bytes ClientHandshake::EncodeSession(const Session& s) {
  Bytes out;
  WireWriter w(out);
  w.U16(s.suite);
  w.PutVector(1, s.psk);
  w.PutVector(2, s.ticket);
  w.U32(s.age_add);
  w.U32(s.lifetime);
  w.U32(static_cast<uint32_t>(static_cast<uint64_t>(s.issued_ms) >> 32));
  w.U32(static_cast<uint32_t>(s.issued_ms));
  w.U32(s.max_early_data);
  w.PutVector(1, Bytes(s.alpn.begin(), s.alpn.end()));
  w.PutVector(2, s.app_data);
  return out;
}

std::optional<ClientHandshake::Session> ClientHandshake::DecodeSession(
    std::span<const uint8_t> data) {
  Session s;
  WireReader r(data);
  uint32_t hi = 0, lo = 0;
  Bytes alpn;
  if (!r.U16(s.suite) || !r.VectorBytes(1, s.psk) || !r.VectorBytes(2, s.ticket) ||
      !r.U32(s.age_add) || !r.U32(s.lifetime) || !r.U32(hi) || !r.U32(lo) ||
      !r.U32(s.max_early_data) || !r.VectorBytes(1, alpn) || !r.VectorBytes(2, s.app_data) ||
      !r.Empty())
    return std::nullopt;
  s.issued_ms = static_cast<int64_t>(static_cast<uint64_t>(hi) << 32 | lo);
  s.alpn.assign(alpn.begin(), alpn.end());
  return s;
}

Error ClientHandshake::EditLayout(const std::function<void(HelloLayout&)>& edit) {
  if (state_ != State::kStart) return Error::New("tls: ClientHello already sent");
  edit(layout_);
  draws_.reset();
  return {};
}

Error ClientHandshake::Start() {
  if (!draws_) draws_ = DrawHelloRandom(layout_);
  // A stored session is offered when the layout allows resumption (psk_key_exchange_modes) and
  // the session's suite is still offered.
  bool psk_modes = false;
  bool psk_slot = false;
  for (const auto& e : layout_.extensions) {
    psk_modes = psk_modes || e.type == extension::kPskKeyExchangeModes;
    psk_slot = psk_slot || e.type == extension::kPreSharedKey;
  }
  // Sessions are kept by server name; without one there is nothing to tell servers apart.
  // No resumption with ECH: the ticket would be offered in the clear in the outer hello.
  const bool ech = !config_->EncryptedClientHelloConfigList.empty();
  if (config_->ClientSessionCache && psk_modes && !SessionKey().empty() && !ech) {
    if (auto stored = config_->ClientSessionCache->Get(SessionKey())) {
      auto session = DecodeSession(*stored);
      const int64_t now = NowMs(config_->Time);
      if (session && CipherSuiteById(session->suite) &&
          Contains(layout_.cipher_suites, session->suite) && now >= session->issued_ms &&
          now - session->issued_ms < int64_t{session->lifetime} * 1000) {
        offered_ = std::move(session);
        if (!psk_slot)
          layout_.extensions.push_back(ExtensionLayout{.type = extension::kPreSharedKey});
      }
    }
  }
  // A PSK slot added above goes last.
  for (size_t i = draws_->order.size(); i < layout_.extensions.size(); ++i)
    draws_->order.push_back(i);
  // Early data is for the application protocol of the session it resumes.
  const auto& protocols = config_->NextProtos;
  if (offered_ && session_options_.early_data && offered_->max_early_data > 0 &&
      !offered_->alpn.empty() &&
      std::find(protocols.begin(), protocols.end(), offered_->alpn) != protocols.end()) {
    early_offered_ = true;
    layout_.extensions.push_back(ExtensionLayout{.type = extension::kEarlyData});
    // Before pre_shared_key, which must stay the last extension.
    auto psk_at = std::find_if(draws_->order.begin(), draws_->order.end(), [&](size_t i) {
      return layout_.extensions[i].type == extension::kPreSharedKey;
    });
    draws_->order.insert(psk_at, layout_.extensions.size() - 1);
  }
  auto hello = ClientHello::Make(layout_, *draws_, config_->ServerName, config_->NextProtos);
  if (!hello) return Fail(alert::kInternalError, hello.error());
  hello_ = std::move(*hello);
  if (ech) {
    if (Error err = PrepareEch()) return Fail(alert::kInternalError, err);
  }
  if (sealer_) {
    if (Error err = sealer_(*hello_)) return Fail(alert::kInternalError, err);
  }
  Bytes message = MarshalHello();
  first_hello_ = message;
  transcript_ = message;
  events_.push_back({Event::Kind::kSend, Level::kInitial, std::move(message)});
  if (early_offered_) {
    const EVP_MD* md = CipherSuiteById(offered_->suite)->md();
    events_.push_back({Event::Kind::kWriteSecret, Level::kEarly,
                       DeriveSecret(md, early_secret_, "c e traffic", transcript_)});
  }
  state_ = State::kServerHello;
  return {};
}

Bytes ClientHandshake::MarshalHello() {
  if (!offered_) return hello_->Marshal();
  const CipherSuite* suite = CipherSuiteById(offered_->suite);
  const EVP_MD* md = suite->md();
  const size_t hash_len = static_cast<size_t>(EVP_MD_get_size(md));
  PskOffer psk;
  psk.identity = offered_->ticket;
  psk.obfuscated_age =
      static_cast<uint32_t>(NowMs(config_->Time) - offered_->issued_ms) + offered_->age_add;
  psk.binder_size = hash_len;
  Bytes message = hello_->Marshal(psk);
  // The binder covers the transcript so far and this message up to its binders list.
  early_secret_ = HkdfExtract(md, {}, offered_->psk);
  const Bytes binder_key = DeriveSecret(md, early_secret_, "res binder", {});
  const Bytes finished_key = ExpandLabel(md, binder_key, "finished", {}, hash_len);
  Bytes partial = transcript_;
  const size_t binders_len = 2 + 1 + hash_len;
  partial.insert(partial.end(), message.begin(), message.end() - binders_len);
  const Bytes binder = Hmac(md, finished_key, Hash(md, partial));
  std::copy(binder.begin(), binder.end(), message.end() - hash_len);
  return message;
}

std::vector<Event> ClientHandshake::TakeEvents() {
  std::vector<Event> out;
  out.swap(events_);
  return out;
}

Error ClientHandshake::Provide(Level level, std::span<const uint8_t> data) {
  if (state_ == State::kFailed) return Error::New("tls: handshake already failed");
  if (state_ == State::kStart) return Error::New("tls: handshake not started");
  if (!reader_.Empty() && level != reader_level_)
    return Fail(alert::kUnexpectedMessage, Error::New("tls: handshake message split across keys"));
  reader_level_ = level;
  reader_.Add(data);
  if (reader_.TooLarge())
    return Fail(alert::kIllegalParameter, Error::New("tls: handshake message too large"));
  while (auto next = reader_.Next()) {
    if (!LevelFits(level))
      return Fail(alert::kUnexpectedMessage, Error::New("tls: handshake message at wrong keys"));
    if (Error err = version_ == version::kTls12 ? Handle12(next->first, next->second, level)
                                                : Handle(next->first, next->second))
      return err;
    // A change of keys must fall on a record boundary.
    if (!reader_.Empty() && !LevelFits(reader_level_))
      return Fail(alert::kUnexpectedMessage,
                  Error::New("tls: handshake message split across keys"));
  }
  return {};
}

bool ClientHandshake::LevelFits(Level level) const {
  if (state_ == State::kServerHello) return level == Level::kInitial;
  if (version_ == version::kTls12) {
    // Only the server's Finished (and what follows) comes after its change_cipher_spec; the
    // handler checks which one it got.
    if (state_ == State::kFinished12) return true;
    return level == (state_ == State::kDone ? Level::kApplication : Level::kInitial);
  }
  return level == (state_ == State::kDone ? Level::kApplication : Level::kHandshake);
}

Error ClientHandshake::Handle(uint8_t type, const Bytes& message) {
  auto unexpected = [&] {
    return Fail(alert::kUnexpectedMessage,
                Errorf("tls: unexpected handshake message of type %d", static_cast<int>(type)));
  };
  switch (state_) {
    case State::kServerHello:
      if (type != message::kServerHello) return unexpected();
      return OnServerHello(message);
    case State::kEncryptedExtensions:
      if (type != message::kEncryptedExtensions) return unexpected();
      return OnEncryptedExtensions(message);
    case State::kCertificateOrRequest:
      if (type == message::kCertificateRequest) return OnCertificateRequest(message);
      [[fallthrough]];
    case State::kCertificate:
      if (type == message::kCertificate) {
        transcript_.insert(transcript_.end(), message.begin(), message.end());
        return OnCertificate(Bytes(message.begin() + 4, message.end()));
      }
      if (type == message::kCompressedCertificate) {
        transcript_.insert(transcript_.end(), message.begin(), message.end());
        auto body = DecompressCertificate(MessageBody(message));
        if (!body) return Fail(alert::kBadCertificate, body.error());
        return OnCertificate(*body);
      }
      return unexpected();
    case State::kCertificateVerify:
      if (type != message::kCertificateVerify) return unexpected();
      return OnCertificateVerify(message);
    case State::kFinished:
      if (type != message::kFinished) return unexpected();
      return OnFinished(message);
    case State::kDone:
      if (type == message::kNewSessionTicket) return OnNewSessionTicket(message);
      if (type == message::kKeyUpdate) return OnKeyUpdate(message);
      return unexpected();
    default:
      return unexpected();
  }
}

Error ClientHandshake::OnServerHello(const Bytes& message) {
  auto sh = ParseServerHello(MessageBody(message));
  if (!sh) return Fail(alert::kDecodeError, sh.error());
  if (sh->selected_version == 0 && sh->legacy_version == version::kTls12 &&
      hello_->OffersVersion(version::kTls12) && !sh->retry)
    return OnServerHello12(*sh, message);
  if (sh->selected_version != version::kTls13) {
    // TLS 1.2 servers, and TLS 1.3 ones a middlebox forced down: the downgrade sentinel in
    // the random tells the second kind apart.
    static const uint8_t kDowngrade[] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
    if (hello_->OffersVersion(version::kTls13) &&
        std::equal(std::begin(kDowngrade), std::end(kDowngrade), sh->random.end() - 8))
      return Fail(alert::kIllegalParameter, Error::New("tls: downgrade attempt detected"));
    return Fail(alert::kProtocolVersion,
                Error::New("tls: server selected a version this client does not run"));
  }
  if (!hello_->OffersVersion(version::kTls13))
    return Fail(alert::kIllegalParameter, Error::New("tls: server selected an unoffered version"));
  if (sh->session_id != hello_->Draws().session_id)
    return Fail(alert::kIllegalParameter, Error::New("tls: server echoed a wrong session id"));
  if (sh->compression != 0)
    return Fail(alert::kIllegalParameter, Error::New("tls: server selected a compression"));
  const CipherSuite* suite = CipherSuiteById(sh->cipher_suite);
  if (suite == nullptr || !Contains(hello_->OfferedSuites(), sh->cipher_suite))
    return Fail(alert::kIllegalParameter,
                Error::New("tls: server chose an unoffered cipher suite"));
  if (sh->retry) return OnRetry(*sh, message);
  if (Error err = CheckEchAcceptance(message, suite->md())) return err;
  server_hello_ = message;
  if (retried_ && sh->cipher_suite != retry_suite_)
    return Fail(alert::kIllegalParameter, Error::New("tls: server changed its cipher suite"));
  version_ = version::kTls13;
  suite_ = suite;
  const EVP_MD* md = suite->md();

  Bytes psk;
  if (sh->selected_identity) {
    if (!offered_ || *sh->selected_identity != 0 ||
        CipherSuiteById(offered_->suite)->md() != suite->md())
      return Fail(alert::kIllegalParameter, Error::New("tls: server selected an unoffered PSK"));
    psk = offered_->psk;
    resumed_ = true;
  }
  if (!sh->key_share_group)
    return Fail(alert::kMissingExtension, Error::New("tls: server sent no key share"));
  const KeyShare* share = hello_->ShareFor(*sh->key_share_group);
  if (share == nullptr)
    return Fail(alert::kIllegalParameter, Error::New("tls: server chose an unoffered group"));
  auto shared = share->Agree(sh->key_share);
  if (!shared) return Fail(alert::kIllegalParameter, shared.error());
  key_share_group_ = *sh->key_share_group;

  transcript_.insert(transcript_.end(), message.begin(), message.end());
  const Bytes early = resumed_ ? early_secret_ : HkdfExtract(md, {}, psk);
  const Bytes derived = DeriveSecret(md, early, "derived", {});
  handshake_secret_ = HkdfExtract(md, derived, *shared);
  client_handshake_secret_ = DeriveSecret(md, handshake_secret_, "c hs traffic", transcript_);
  server_handshake_secret_ = DeriveSecret(md, handshake_secret_, "s hs traffic", transcript_);
  master_secret_ = HkdfExtract(md, DeriveSecret(md, handshake_secret_, "derived", {}), {});
  events_.push_back({Event::Kind::kReadSecret, Level::kHandshake, server_handshake_secret_});
  events_.push_back({Event::Kind::kWriteSecret, Level::kHandshake, client_handshake_secret_});
  state_ = State::kEncryptedExtensions;
  return {};
}

Error ClientHandshake::OnRetry(const ServerHello& hrr, const Bytes& message) {
  if (retried_) return Fail(alert::kUnexpectedMessage, Error::New("tls: second HelloRetryRequest"));
  retried_ = true;
  retry_suite_ = hrr.cipher_suite;
  std::optional<uint16_t> group = hrr.key_share_group;
  if (group) {
    if (!Contains(hello_->OfferedGroups(), *group) || hello_->ShareFor(*group) != nullptr)
      return Fail(alert::kIllegalParameter,
                  Error::New("tls: HelloRetryRequest asks for a group it cannot"));
    if (!KeyShareSupported(*group))
      return Fail(alert::kHandshakeFailure,
                  Error::New("tls: server asked for a group this client cannot run"));
  } else if (hrr.cookie.empty()) {
    return Fail(alert::kIllegalParameter,
                Error::New("tls: HelloRetryRequest asks for nothing new"));
  }
  if (ech_) return OnEchRetry(hrr, message, group);
  // The transcript starts again from a message_hash of the first ClientHello.
  const EVP_MD* md = CipherSuiteById(hrr.cipher_suite)->md();
  Bytes restarted = HandshakeMessage(message::kMessageHash, Hash(md, transcript_));
  restarted.insert(restarted.end(), message.begin(), message.end());
  transcript_ = std::move(restarted);
  if (offered_ && CipherSuiteById(offered_->suite)->md() != md) offered_.reset();
  if (Error err = hello_->Retry(group, hrr.cookie)) return Fail(alert::kInternalError, err);
  Bytes second = offered_ ? MarshalHello() : hello_->Marshal();
  transcript_.insert(transcript_.end(), second.begin(), second.end());
  events_.push_back({Event::Kind::kSend, Level::kInitial, std::move(second)});
  return {};
}

Error ClientHandshake::OnEncryptedExtensions(const Bytes& message) {
  auto ee = ParseEncryptedExtensions(MessageBody(message));
  if (!ee) return Fail(alert::kDecodeError, ee.error());
  if (!ee->alpn.empty()) {
    const auto& offered = hello_->Alpn();
    if (std::find(offered.begin(), offered.end(), ee->alpn) == offered.end())
      return Fail(alert::kIllegalParameter,
                  Error::New("tls: server selected an unoffered application protocol"));
  }
  alpn_ = ee->alpn;
  for (const auto& e : ee->extensions) {
    if (e.type != extension::kEarlyData) continue;
    // Taken only as offered: in the first ClientHello, for the resumed session and its
    // application protocol.
    if (!early_offered_ || retried_ || !resumed_ || !e.data.empty() || alpn_ != offered_->alpn)
      return Fail(alert::kIllegalParameter,
                  Error::New("tls: server accepted early data it was not offered"));
    early_accepted_ = true;
  }
  for (const auto& e : ee->extensions)
    if (e.type == extension::kApplicationSettings || e.type == extension::kApplicationSettingsOld)
      alps_type_ = e.type;
  if (ech_ && !EchAccepted()) {
    for (const auto& e : ee->extensions)
      if (e.type == extension::kEncryptedClientHello) ech_retry_configs_ = e.data;
  }
  peer_extensions_ = std::move(ee->extensions);
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  state_ = resumed_ ? State::kFinished : State::kCertificateOrRequest;
  return {};
}

Error ClientHandshake::OnCertificateRequest(const Bytes& message) {
  auto request = ParseCertificateRequest(MessageBody(message));
  if (!request) return Fail(alert::kDecodeError, request.error());
  certificate_requested_ = true;
  request_context_ = request->context;
  request_schemes_ = request->schemes;
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  state_ = State::kCertificate;
  return {};
}

Error ClientHandshake::OnCertificate(const Bytes& body) {
  if (Error err = AcceptServerCertificates(body, true)) return err;
  state_ = State::kCertificateVerify;
  return {};
}

Error ClientHandshake::AcceptServerCertificates(std::span<const uint8_t> body, bool tls13) {
  auto m = ParseCertificate(body, tls13);
  if (!m) return Fail(alert::kDecodeError, m.error());
  if (m->chain.empty())
    return Fail(alert::kDecodeError, Error::New("tls: server sent no certificate"));
  for (const auto& der : m->chain) {
    const uint8_t* p = der.data();
    ca::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert || p != der.data() + der.size())
      return Fail(alert::kBadCertificate,
                  Error::New("tls: failed to parse certificate from server"));
    peer_certificates_.push_back(std::move(cert));
  }
  if (Error err = VerifyPeer()) return Fail(alert::kBadCertificate, err);
  return {};
}

Error ClientHandshake::VerifyPeer() {
  std::vector<X509*> chain;
  for (const auto& c : peer_certificates_)
    chain.push_back(c.get());
  if (config_->VerifyConnection) {
    if (Error err = config_->VerifyConnection(chain, VerifiedName()))
      return Errorf("tls: failed to verify certificate: %s", err.text());
    return {};
  }
  if (config_->InsecureSkipVerify) return {};
  ca::CertPool roots = config_->RootCAs;
  if (!roots) {
    roots = ca::NewCertPool();
    X509_STORE_set_default_paths(roots.get());
  }
  if (Error err = ca::VerifyChain(chain, roots.get(), VerifiedName(), config_->Time, false))
    return Errorf("tls: failed to verify certificate: %s", err.text());
  return {};
}

Error ClientHandshake::OnCertificateVerify(const Bytes& message) {
  auto cv = ParseCertificateVerify(MessageBody(message));
  if (!cv) return Fail(alert::kDecodeError, cv.error());
  if (!AllowedInTls13(cv->scheme) && cv->scheme != scheme::kEd25519 && cv->scheme != scheme::kEd448)
    return Fail(alert::kIllegalParameter,
                Error::New("tls: server used a signature algorithm TLS 1.3 forbids"));
  const Bytes content = CertificateVerifyContent("TLS 1.3, server CertificateVerify",
                                                 Hash(suite_->md(), transcript_));
  EVP_PKEY* key = X509_get0_pubkey(peer_certificates_.front().get());
  if (Error err = VerifySignature(key, cv->scheme, content, cv->signature))
    return Fail(alert::kDecryptError, err);
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  state_ = State::kFinished;
  return {};
}

Bytes ClientHandshake::FinishedMessage(std::span<const uint8_t> base_secret,
                                       std::span<const uint8_t> transcript) {
  const EVP_MD* md = suite_->md();
  const size_t hash_len = static_cast<size_t>(EVP_MD_get_size(md));
  const Bytes key = ExpandLabel(md, base_secret, "finished", {}, hash_len);
  return HandshakeMessage(message::kFinished, Hmac(md, key, Hash(md, transcript)));
}

Error ClientHandshake::OnFinished(const Bytes& message) {
  const Bytes expected = FinishedMessage(server_handshake_secret_, transcript_);
  if (expected.size() != message.size() ||
      CRYPTO_memcmp(expected.data(), message.data(), message.size()) != 0)
    return Fail(alert::kDecryptError, Error::New("tls: invalid server finished hash"));
  // The outer handshake only served to authenticate the refusal and its retry list.
  if (ech_ && !EchAccepted()) return Fail(alert::kEchRequired, ErrECHRejected);
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  const EVP_MD* md = suite_->md();
  client_application_secret_ = DeriveSecret(md, master_secret_, "c ap traffic", transcript_);
  server_application_secret_ = DeriveSecret(md, master_secret_, "s ap traffic", transcript_);
  exporter_secret_ = DeriveSecret(md, master_secret_, "exp master", transcript_);
  events_.push_back({Event::Kind::kReadSecret, Level::kApplication, server_application_secret_});

  Bytes flight = ClientFlight();
  if (state_ == State::kFailed) return Error::New("tls: cannot sign with the client key");
  events_.push_back({Event::Kind::kSend, Level::kHandshake, std::move(flight)});
  events_.push_back({Event::Kind::kWriteSecret, Level::kApplication, client_application_secret_});
  resumption_secret_ = DeriveSecret(md, master_secret_, "res master", transcript_);
  state_ = State::kDone;
  return {};
}

Bytes ClientHandshake::ClientFlight() {
  Bytes flight;
  // A server that took ALPS gets the client's settings in an EncryptedExtensions of our own
  // (empty settings: the defaults of the protocol).
  if (alps_type_ != 0) {
    Bytes body;
    WireWriter w(body);
    const size_t list = w.Open(2);
    w.U16(alps_type_);
    w.PutVector(2, Bytes{});
    w.Close(list);
    Bytes ee = HandshakeMessage(message::kEncryptedExtensions, body);
    transcript_.insert(transcript_.end(), ee.begin(), ee.end());
    flight.insert(flight.end(), ee.begin(), ee.end());
  }
  if (certificate_requested_) {
    ca::KeyPairPtr pair = config_->ClientCertificate ? config_->ClientCertificate() : nullptr;
    std::optional<uint16_t> chosen;
    if (pair && !pair->chain.empty() && pair->key)
      chosen = PickScheme(pair->key.get(), request_schemes_);
    Bytes body;
    WireWriter w(body);
    w.PutVector(1, request_context_);
    const size_t list = w.Open(3);
    if (chosen) {
      for (const auto& cert : pair->chain) {
        const int n = i2d_X509(cert.get(), nullptr);
        Bytes der(static_cast<size_t>(n));
        uint8_t* p = der.data();
        i2d_X509(cert.get(), &p);
        w.PutVector(3, der);
        w.U16(0);
      }
    }
    w.Close(list);
    Bytes certificate = HandshakeMessage(message::kCertificate, body);
    transcript_.insert(transcript_.end(), certificate.begin(), certificate.end());
    flight.insert(flight.end(), certificate.begin(), certificate.end());
    if (chosen) {
      const Bytes content = CertificateVerifyContent("TLS 1.3, client CertificateVerify",
                                                     Hash(suite_->md(), transcript_));
      auto signature = Sign(pair->key.get(), *chosen, content);
      if (!signature) {
        Fail(alert::kInternalError, signature.error());
        return {};
      }
      Bytes cv_body;
      WireWriter cw(cv_body);
      cw.U16(*chosen);
      cw.PutVector(2, *signature);
      Bytes cv = HandshakeMessage(message::kCertificateVerify, cv_body);
      transcript_.insert(transcript_.end(), cv.begin(), cv.end());
      flight.insert(flight.end(), cv.begin(), cv.end());
    }
  }
  Bytes finished = FinishedMessage(client_handshake_secret_, transcript_);
  transcript_.insert(transcript_.end(), finished.begin(), finished.end());
  flight.insert(flight.end(), finished.begin(), finished.end());
  return flight;
}

Error ClientHandshake::OnNewSessionTicket(const Bytes& message) {
  auto t = ParseNewSessionTicket(MessageBody(message));
  if (!t) return Fail(alert::kDecodeError, t.error());
  if (!config_->ClientSessionCache || t->lifetime == 0 || SessionKey().empty()) return {};
  const EVP_MD* md = suite_->md();
  Session s;
  s.suite = suite_->id;
  s.psk = ExpandLabel(md, resumption_secret_, "resumption", t->nonce,
                      static_cast<size_t>(EVP_MD_get_size(md)));
  s.ticket = std::move(t->ticket);
  s.age_add = t->age_add;
  // A week at most (RFC 8446 section 4.6.1).
  s.lifetime = std::min<uint32_t>(t->lifetime, 7 * 24 * 3600);
  s.issued_ms = NowMs(config_->Time);
  if (session_options_.quic && t->max_early_data != 0 && t->max_early_data != 0xffffffff)
    return Fail(alert::kIllegalParameter,
                Error::New("tls: QUIC ticket with an early data limit other than 0xffffffff"));
  s.max_early_data = t->max_early_data;
  s.alpn = alpn_;
  if (session_options_.remember) s.app_data = session_options_.remember();
  config_->ClientSessionCache->Put(SessionKey(), EncodeSession(s));
  return {};
}

Error ClientHandshake::OnKeyUpdate(const Bytes& message) {
  auto requested = ParseKeyUpdate(MessageBody(message));
  if (!requested) return Fail(alert::kDecodeError, requested.error());
  server_application_secret_ = NextTrafficSecret(suite_->md(), server_application_secret_);
  events_.push_back({Event::Kind::kReadSecret, Level::kApplication, server_application_secret_});
  if (*requested) return UpdateKeys(false);
  return {};
}

Error ClientHandshake::UpdateKeys(bool ask_peer) {
  if (state_ != State::kDone) return Error::New("tls: key update before the handshake is done");
  if (version_ != version::kTls13) return Error::New("tls: key update needs TLS 1.3");
  events_.push_back(
      {Event::Kind::kSend, Level::kApplication,
       HandshakeMessage(message::kKeyUpdate, Bytes{static_cast<uint8_t>(ask_peer ? 1 : 0)})});
  client_application_secret_ = NextTrafficSecret(suite_->md(), client_application_secret_);
  events_.push_back({Event::Kind::kWriteSecret, Level::kApplication, client_application_secret_});
  return {};
}

Result<Bytes> ClientHandshake::ExportKeyingMaterial(std::string_view label,
                                                    std::span<const uint8_t> context,
                                                    size_t length) const {
  if (state_ != State::kDone) return Error::New("tls: exporter used before the handshake is done");
  if (version_ == version::kTls12) {
    // RFC 5705; an empty context counts as none.
    Bytes seed = hello_->Draws().random;
    seed.insert(seed.end(), server_random_.begin(), server_random_.end());
    if (!context.empty()) {
      WireWriter w(seed);
      w.PutVector(2, context);
    }
    if (!extended_master_secret_)
      return Error::New("tls: exporter without extended master secret is not safe");
    return Prf12(suite12_->prf(), master_secret12_, label, seed, length);
  }
  return handshake::ExportKeyingMaterial(suite_->md(), exporter_secret_, label, context, length);
}

}  // namespace tarsel::component::tls::handshake
