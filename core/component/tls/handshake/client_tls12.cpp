// The TLS 1.2 flow of the client handshake: a full ECDHE handshake with extended master secret
// when the server agrees; no resumption.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>

#include "component/tls/handshake/client.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/handshake/signature.h"

namespace tarsel::component::tls::handshake {

Error ClientHandshake::OnServerHello12(const ServerHello& sh, const Bytes& message) {
  // A TLS 1.3 server pushed down to 1.2 by someone in the middle marks its random.
  static const uint8_t kDowngrade[] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 1};
  if (hello_->OffersVersion(version::kTls13) &&
      std::equal(std::begin(kDowngrade), std::end(kDowngrade), sh.random.end() - 8))
    return Fail(alert::kIllegalParameter, Error::New("tls: downgrade attempt detected"));
  if (retried_)
    return Fail(alert::kProtocolVersion, Error::New("tls: TLS 1.2 after a HelloRetryRequest"));
  const auto offered = hello_->OfferedSuites();
  suite12_ = CipherSuite12ById(sh.cipher_suite);
  if (std::find(offered.begin(), offered.end(), sh.cipher_suite) == offered.end())
    return Fail(alert::kIllegalParameter,
                Error::New("tls: server chose an unoffered cipher suite"));
  if (suite12_ == nullptr)
    return Fail(alert::kHandshakeFailure,
                Error::New("tls: server chose a TLS 1.2 cipher suite this client does not run"));
  if (sh.compression != 0)
    return Fail(alert::kIllegalParameter, Error::New("tls: server selected a compression"));
  for (const auto& e : sh.extensions) {
    switch (e.type) {
      case extension::kExtendedMasterSecret:
        extended_master_secret_ = true;
        break;
      case extension::kRenegotiationInfo:
        if (e.data != Bytes{0})
          return Fail(alert::kHandshakeFailure, Error::New("tls: bad renegotiation info"));
        break;
      case extension::kAlpn: {
        WireReader x(e.data), list({}), name({});
        if (!x.Vector(2, list) || !x.Empty() || !list.Vector(1, name) || !list.Empty() ||
            name.Left() == 0)
          return Fail(alert::kDecodeError, Error::New("tls: malformed ServerHello"));
        alpn_.assign(name.Rest().begin(), name.Rest().end());
        const auto& ours = hello_->Alpn();
        if (std::find(ours.begin(), ours.end(), alpn_) == ours.end())
          return Fail(alert::kIllegalParameter,
                      Error::New("tls: server selected an unoffered application protocol"));
        break;
      }
      default:
        break;
    }
    peer_extensions_.push_back(e);
  }
  version_ = version::kTls12;
  server_random_ = sh.random;
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  state_ = State::kCertificate12;
  return {};
}

Error ClientHandshake::Handle12(uint8_t type, const Bytes& message, Level level) {
  auto unexpected = [&] {
    return Fail(alert::kUnexpectedMessage,
                Errorf("tls: unexpected handshake message of type %d", static_cast<int>(type)));
  };
  switch (state_) {
    case State::kCertificate12: {
      if (type != message::kCertificate) return unexpected();
      transcript_.insert(transcript_.end(), message.begin(), message.end());
      if (Error err = AcceptServerCertificates(MessageBody(message), false)) return err;
      state_ = State::kServerKeyExchange12;
      return {};
    }
    case State::kServerKeyExchange12:
      // A stapled OCSP answer is taken into the transcript and otherwise ignored.
      if (type == message::kCertificateStatus) {
        transcript_.insert(transcript_.end(), message.begin(), message.end());
        return {};
      }
      if (type != message::kServerKeyExchange) return unexpected();
      return OnServerKeyExchange12(message);
    case State::kServerHelloDone12:
      if (type == message::kCertificateRequest && !certificate_requested_)
        return OnCertificateRequest12(message);
      if (type != message::kServerHelloDone) return unexpected();
      return OnServerHelloDone12(message);
    case State::kFinished12:
      if (type == message::kNewSessionTicket && level == Level::kInitial) {
        // Tickets are not kept for TLS 1.2; the message still counts for Finished.
        transcript_.insert(transcript_.end(), message.begin(), message.end());
        return {};
      }
      if (type != message::kFinished || level != Level::kApplication) return unexpected();
      return OnFinished12(message);
    case State::kDone:
      // A HelloRequest asks for renegotiation, which this client never does.
      if (type == 0 && message.size() == 4) return {};
      return unexpected();
    default:
      return unexpected();
  }
}

Error ClientHandshake::OnServerKeyExchange12(const Bytes& message) {
  WireReader r(MessageBody(message));
  uint8_t curve_type = 0;
  uint16_t scheme_id = 0;
  Bytes point, signature;
  if (!r.U8(curve_type) || !r.U16(server_group_) || !r.VectorBytes(1, point) || !r.U16(scheme_id) ||
      !r.VectorBytes(2, signature) || !r.Empty())
    return Fail(alert::kDecodeError, Error::New("tls: malformed ServerKeyExchange"));
  const auto groups = hello_->OfferedGroups();
  if (curve_type != 3 || std::find(groups.begin(), groups.end(), server_group_) == groups.end() ||
      !KeyShareSupported(server_group_))
    return Fail(alert::kIllegalParameter, Error::New("tls: server chose an unoffered group"));
  // The server signs both randoms and its parameters.
  const size_t params_len = 1 + 2 + 1 + point.size();
  Bytes signed_data = hello_->Draws().random;
  signed_data.insert(signed_data.end(), server_random_.begin(), server_random_.end());
  signed_data.insert(signed_data.end(), message.begin() + 4, message.begin() + 4 + params_len);
  EVP_PKEY* key = X509_get0_pubkey(peer_certificates_.front().get());
  const bool key_is_ec = EVP_PKEY_is_a(key, "EC");
  if (key_is_ec != suite12_->ecdsa)
    return Fail(alert::kIllegalParameter,
                Error::New("tls: server certificate does not fit the cipher suite"));
  if (Error err = VerifySignature(key, scheme_id, signed_data, signature, true))
    return Fail(alert::kDecryptError, err);
  server_point_ = std::move(point);
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  state_ = State::kServerHelloDone12;
  return {};
}

Error ClientHandshake::OnCertificateRequest12(const Bytes& message) {
  WireReader r(MessageBody(message)), types({}), schemes({}), authorities({});
  if (!r.Vector(1, types) || !r.Vector(2, schemes) || !r.Vector(2, authorities) || !r.Empty())
    return Fail(alert::kDecodeError, Error::New("tls: malformed CertificateRequest"));
  while (!schemes.Empty()) {
    uint16_t s = 0;
    if (!schemes.U16(s))
      return Fail(alert::kDecodeError, Error::New("tls: malformed CertificateRequest"));
    request_schemes_.push_back(s);
  }
  certificate_requested_ = true;
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  return {};
}

Error ClientHandshake::OnServerHelloDone12(const Bytes& message) {
  if (message.size() != 4)
    return Fail(alert::kDecodeError, Error::New("tls: malformed ServerHelloDone"));
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  const EVP_MD* md = suite12_->prf();
  Bytes flight;
  auto add = [&](const Bytes& m) {
    transcript_.insert(transcript_.end(), m.begin(), m.end());
    flight.insert(flight.end(), m.begin(), m.end());
  };

  ca::KeyPairPtr pair;
  std::optional<uint16_t> chosen;
  if (certificate_requested_) {
    pair = config_->ClientCertificate ? config_->ClientCertificate() : nullptr;
    if (pair && !pair->chain.empty() && pair->key)
      chosen = PickScheme(pair->key.get(), request_schemes_, true);
    Bytes body;
    WireWriter w(body);
    const size_t list = w.Open(3);
    if (chosen) {
      for (const auto& cert : pair->chain) {
        Bytes der(static_cast<size_t>(i2d_X509(cert.get(), nullptr)));
        uint8_t* p = der.data();
        i2d_X509(cert.get(), &p);
        w.PutVector(3, der);
      }
    }
    w.Close(list);
    add(HandshakeMessage(message::kCertificate, body));
  }

  auto share = NewKeyShare(server_group_);
  if (!share) return Fail(alert::kInternalError, share.error());
  auto pre_master = (*share)->Agree(server_point_);
  if (!pre_master) return Fail(alert::kIllegalParameter, pre_master.error());
  Bytes cke_body;
  WireWriter(cke_body).PutVector(1, (*share)->Public());
  add(HandshakeMessage(message::kClientKeyExchange, cke_body));

  Bytes randoms = hello_->Draws().random;
  randoms.insert(randoms.end(), server_random_.begin(), server_random_.end());
  master_secret12_ = extended_master_secret_ ? Prf12(md, *pre_master, "extended master secret",
                                                     Hash(md, transcript_), 48)
                                             : Prf12(md, *pre_master, "master secret", randoms, 48);

  if (chosen) {
    auto signature = Sign(pair->key.get(), *chosen, transcript_);
    if (!signature) return Fail(alert::kInternalError, signature.error());
    Bytes body;
    WireWriter w(body);
    w.U16(*chosen);
    w.PutVector(2, *signature);
    add(HandshakeMessage(message::kCertificateVerify, body));
  }

  // The key block: MAC keys, encryption keys, then IVs (salts for GCM), client's first.
  const size_t mac_len = suite12_->mac ? static_cast<size_t>(EVP_MD_get_size(suite12_->mac())) : 0;
  const size_t iv_len = suite12_->cipher == BulkCipher::kAesGcm             ? 4
                        : suite12_->cipher == BulkCipher::kChacha20Poly1305 ? 12
                                                                            : 0;
  Bytes seed = server_random_;
  seed.insert(seed.end(), hello_->Draws().random.begin(), hello_->Draws().random.end());
  const Bytes block = Prf12(md, master_secret12_, "key expansion", seed,
                            2 * (mac_len + suite12_->key_size + iv_len));
  auto part = [&](size_t at, size_t n) { return std::span<const uint8_t>(block).subspan(at, n); };
  const size_t k = suite12_->key_size;
  const Bytes client_keys = EncodeKeys12(suite12_->id, part(2 * mac_len, k),
                                         part(2 * mac_len + 2 * k, iv_len), part(0, mac_len));
  const Bytes server_keys =
      EncodeKeys12(suite12_->id, part(2 * mac_len + k, k),
                   part(2 * mac_len + 2 * k + iv_len, iv_len), part(mac_len, mac_len));

  const Bytes finished =
      HandshakeMessage(message::kFinished,
                       Prf12(md, master_secret12_, "client finished", Hash(md, transcript_), 12));
  transcript_.insert(transcript_.end(), finished.begin(), finished.end());
  events_.push_back({Event::Kind::kSend, Level::kInitial, std::move(flight)});
  events_.push_back({Event::Kind::kWriteKeys12, Level::kApplication, client_keys});
  events_.push_back({Event::Kind::kSend, Level::kApplication, finished});
  events_.push_back({Event::Kind::kReadKeys12, Level::kApplication, server_keys});
  state_ = State::kFinished12;
  return {};
}

Error ClientHandshake::OnFinished12(const Bytes& message) {
  const EVP_MD* md = suite12_->prf();
  const Bytes expected =
      HandshakeMessage(message::kFinished,
                       Prf12(md, master_secret12_, "server finished", Hash(md, transcript_), 12));
  if (expected.size() != message.size() ||
      CRYPTO_memcmp(expected.data(), message.data(), message.size()) != 0)
    return Fail(alert::kDecryptError, Error::New("tls: invalid server finished hash"));
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  state_ = State::kDone;
  return {};
}

}  // namespace tarsel::component::tls::handshake
