#include "transport/shadowtls/client.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "component/ca/tls_config.h"
#include "component/tls/engine/conn.h"
#include "component/tls/fingerprint.h"
#include "component/tls/handshake/codes.h"
#include "log/log.h"
#include "transport/layer/layer_conn.h"
#include "transport/shadowtls/client_conn.h"
#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/record.h"
#include "transport/shadowtls/stream_wrapper.h"
#include "transport/shadowtls/verified_conn.h"

namespace tarsel::transport::shadowtls {

namespace tls = component::tls;
namespace hs = component::tls::handshake;

namespace {

Error UnknownVersion(int version) {
  return Errorf("shadow-tls: unknown protocol version: %d", version);
}

// Absorbs every byte read into the version 2 tag's HMAC.
class HashReadConn final : public layer::LayerConn {
 public:
  HashReadConn(conn::ConnPtr inner, std::shared_ptr<Hmac> hmac)
      : LayerConn(std::move(inner)), hmac_(std::move(hmac)) {}
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    conn::IoResult r = co_await inner_->Read(p);
    hmac_->Write(p.first(r.n));
    co_return r;
  }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }

 private:
  std::shared_ptr<Hmac> hmac_;
};

}  // namespace

Result<Config> NewConfig(std::string password, int version) {
  if (version == 0) version = 2;
  if (version < 1 || version > 3) return UnknownVersion(version);
  return Config{std::move(password), version};
}

TLSSessionIDGeneratorFunc GenerateSessionID(std::string password) {
  return [password = std::move(password)](std::span<const uint8_t> hello,
                                          std::span<uint8_t> session_id) -> Error {
    if (hello.size() < 71 || session_id.size() < 32) {
      return Error::New("shadow-tls: unexpected ClientHello length");
    }
    if (RAND_bytes(session_id.data(), 28) != 1)
      return Error::New("shadow-tls: random source failed");
    std::fill(session_id.begin() + 28, session_id.begin() + 32, 0);
    Hmac h(password);
    h.Write(hello.first(39));
    h.Write(session_id.first(32));
    h.Write(hello.subspan(71));
    const std::array<uint8_t, 20> sum = h.Sum();
    std::memcpy(session_id.data() + 28, sum.data(), kTagSize);
    return {};
  };
}

Result<Client> Client::New(int version, std::string password, bool strict_mode,
                           TLSHandshakeFunc handshake) {
  if (version < 1 || version > 3) return UnknownVersion(version);
  Client c;
  c.version_ = version;
  c.password_ = std::move(password);
  c.strict_mode_ = strict_mode;
  c.handshake_ = std::move(handshake);
  return c;
}

conn::Task<Result<conn::ConnPtr>> Client::DialContextConn(context::cancel::ContextPtr ctx,
                                                          conn::ConnPtr c) const {
  if (!c || !handshake_) {
    co_return Error::New("shadow-tls: connection and TLS handshake are required");
  }
  if (version_ == 1) {
    Result<CamouflageSession> session = co_await handshake_(ctx, c, nullptr);
    if (!session) co_return session.error();
    log::Debugln("[ShadowTLS] client handshake finished");
    co_return c;
  }
  if (version_ == 2) {
    auto received = std::make_shared<Hmac>(password_);
    Result<CamouflageSession> session =
        co_await handshake_(ctx, std::make_shared<HashReadConn>(c, received), nullptr);
    if (!session) co_return session.error();
    log::Debugln("[ShadowTLS] client handshake finished");
    // The stream reads the raw connection from here on and takes its own copy of the hash.
    co_return conn::ConnPtr(std::make_shared<ClientConn>(c, *received, std::move(*session)));
  }
  auto wrapper = std::make_shared<StreamWrapper>(c, password_);
  Result<CamouflageSession> session =
      co_await handshake_(ctx, wrapper, GenerateSessionID(password_));
  if (!session) co_return session.error();
  log::Debugln("[ShadowTLS] handshake success");
  if (strict_mode_ && !wrapper->IsTLS13()) {
    co_return Error::New("shadow-tls: TLS 1.3 is not supported");
  }
  if (!wrapper->Authorized() || !wrapper->ServerRandom()) {
    co_return Error::New("shadow-tls: traffic hijacked");
  }
  const std::array<uint8_t, 32>& random = *wrapper->ServerRandom();
  if (log::Level() <= log::DEBUG) {
    log::Debugln("[ShadowTLS] authorized, server random extracted: %x",
                 std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
  }
  Hmac add(password_), verify(password_);
  HmacReset(add, random, 'C');
  HmacReset(verify, random, 'S');
  co_return conn::ConnPtr(
      std::make_shared<VerifiedConn>(c, std::move(add), std::move(verify), wrapper->ReadHmac()));
}

Result<TLSHandshakeFunc> NewFingerprintHandshake(const ShadowTLSOption& option) {
  auto base = std::make_shared<component::ca::TLSConfig>();
  base->NextProtos = option.ALPN;
  base->InsecureSkipVerify = option.SkipCertVerify;
  base->ServerName = option.Host;
  component::ca::Option ca;
  ca.TLSConfig = base;
  ca.Fingerprint = option.Fingerprint;
  ca.NameCertVerify = option.NameCertVerify;
  ca.Certificate = option.Certificate;
  ca.PrivateKey = option.PrivateKey;
  Result<component::ca::TLSConfigPtr> config = component::ca::GetTLSConfig(ca);
  if (!config) return config.error();

  const int version = option.Version;
  const std::vector<std::string> alpn = option.ALPN;
  // Named copies, not a structured binding: clang cannot capture bindings in the lambda below.
  const std::pair<tls::ClientHelloPreset, bool> fingerprint =
      tls::GetFingerprint(option.ClientFingerprint);
  const tls::ClientHelloPreset preset = fingerprint.first;
  bool found = fingerprint.second;
  // Version 1 speaks TLS 1.2 with the client's own hello, whatever the fingerprint.
  if (version == 1) found = false;
  TLSHandshakeFunc handshake =
      [config = *config, version, alpn, preset, found](
          context::cancel::ContextPtr hctx, conn::ConnPtr stream,
          TLSSessionIDGeneratorFunc generate) -> conn::Task<Result<CamouflageSession>> {
    std::shared_ptr<tls::engine::Conn> client;
    if (found) {
      Result<std::shared_ptr<tls::engine::Conn>> made = tls::UClient(stream, config, preset);
      if (!made) co_return made.error();
      client = *made;
      if (alpn.size() == 1 && alpn[0] == "http/1.1") {
        if (Error err = tls::BuildWebsocketHandshakeState(*client)) co_return err;
      }
      if (version == 2) {
        if (Error err = tls::BuildRemovedX25519MLKEM768HandshakeState(*client)) co_return err;
      }
    } else {
      hs::HelloLayout layout = hs::DefaultHelloLayout();
      if (version == 1) {
        for (hs::ExtensionLayout& e : layout.extensions) {
          if (e.type == hs::extension::kSupportedVersions) e.values = {hs::version::kTls12};
        }
      }
      client = tls::engine::Client(stream, config, std::move(layout));
    }
    if (generate) {
      client->SetHelloSealer([generate](hs::ClientHello& hello) -> Error {
        hello.SetSessionId(hs::Bytes(32, 0));
        const hs::Bytes message = hello.Marshal();
        hs::Bytes session_id(32, 0);
        if (Error err = generate(message, session_id)) return err;
        hello.SetSessionId(std::move(session_id));
        return {};
      });
    }
    if (Error err = co_await client->HandshakeContext(std::move(hctx))) co_return err;
    CamouflageSession session;
    session.unread = client->TakeUndecrypted();
    session.is_site_record = [client](std::span<const uint8_t> record) {
      return client->OpensPeerRecord(record);
    };
    co_return session;
  };
  return handshake;
}

conn::Task<Result<conn::ConnPtr>> NewShadowTLS(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                               const ShadowTLSOption& option) {
  if (option.Version < 1 || option.Version > 3) co_return UnknownVersion(option.Version);
  Result<TLSHandshakeFunc> handshake = NewFingerprintHandshake(option);
  if (!handshake) co_return handshake.error();
  Result<Client> client =
      Client::New(option.Version, option.Password, false, std::move(*handshake));
  if (!client) co_return client.error();
  co_return co_await client->DialContextConn(std::move(ctx), std::move(c));
}

}  // namespace tarsel::transport::shadowtls
