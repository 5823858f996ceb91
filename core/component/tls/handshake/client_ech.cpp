// Encrypted ClientHello: the real hello (inner, with the real server name) travels sealed with
// HPKE inside an outer hello that names the operator's public name. The server's ServerHello
// random tells whether it opened the inner one; if not, the handshake goes on with the outer
// hello, is verified for the public name, and ends with the retry configurations it sent.
#include <openssl/crypto.h>

#include <algorithm>

#include "common/crypto/hpke.h"
#include "component/ech/echparser/echparser.h"
#include "component/tls/handshake/client.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/handshake/messages.h"

namespace tarsel::component::tls::handshake {

namespace hpke = common::crypto::hpke;
namespace echparser = ech::echparser;

const Error ErrECHRejected = Error::New("tls: server rejected ECH");

struct ClientHandshake::EchOffer {
  ClientHello inner;
  // The transcript the handshake has if the server takes the inner hello.
  Bytes inner_transcript;
  Bytes inner_random;  // the confirmations are keyed with it
  std::string public_name;
  std::vector<uint8_t> config;  // the chosen ECHConfig
  uint8_t config_id = 0;
  uint8_t max_name_length = 0;
  hpke::Suite suite;
  std::shared_ptr<hpke::Context> context;
  bool accepted = false;
  // A HelloRetryRequest showed the server did not take it.
  bool refused = false;
};

namespace {

constexpr uint8_t kOuter = 0;
constexpr uint8_t kInner = 1;
constexpr size_t kConfirmationSize = 8;
// The ServerHello random starts after the handshake header and the legacy version.
constexpr size_t kServerRandomOffset = 4 + 2;

struct Chosen {
  echparser::ECHConfig config;
  hpke::Suite suite;
};

std::optional<Chosen> PickConfig(const std::vector<echparser::ECHConfig>& configs) {
  for (const auto& c : configs) {
    if (c.KemID != hpke::kDhkemX25519HkdfSha256 || c.PublicKey.size() != 32) continue;
    for (const auto& s : c.SymmetricCipherSuite) {
      const hpke::Suite suite{c.KemID, s.KDFID, s.AEADID};
      if (hpke::Supported(suite)) return Chosen{c, suite};
    }
  }
  return std::nullopt;
}

// The extension's body in the outer hello (`enc` is empty in the second one).
Bytes OuterBody(const hpke::Suite& suite, uint8_t config_id, std::span<const uint8_t> enc,
                std::span<const uint8_t> payload) {
  Bytes body;
  WireWriter w(body);
  w.U8(kOuter);
  w.U16(suite.kdf);
  w.U16(suite.aead);
  w.U8(config_id);
  w.PutVector(2, enc);
  w.PutVector(2, payload);
  return body;
}

// The inner hello as it is encrypted (no session id: the server takes the outer one's; padded
// so the server name's length does not show), and as the transcript holds it: the server
// rebuilds it from the encoded form, so the transcript copy is made the same way rather than
// marshalled again (a padding extension would then differ in length).
struct EncodedInner {
  Bytes encoded;
  Bytes message;
};

EncodedInner EncodeInner(ClientHello& inner, const std::string& server_name,
                         uint8_t max_name_length) {
  const Bytes session_id = inner.Draws().session_id;
  inner.SetSessionId({});
  Bytes encoded = inner.Marshal();
  inner.SetSessionId(session_id);
  encoded.erase(encoded.begin(), encoded.begin() + 4);

  // version (2), random (32), then the empty session id's length byte.
  constexpr size_t kSessionIdAt = 2 + 32;
  Bytes body(encoded.begin(), encoded.begin() + kSessionIdAt);
  WireWriter w(body);
  w.PutVector(1, session_id);
  w.Put(std::span<const uint8_t>(encoded).subspan(kSessionIdAt + 1));
  Bytes message = HandshakeMessage(message::kClientHello, body);

  size_t padding = server_name.empty() ? size_t{max_name_length} + 9
                   : server_name.size() < max_name_length
                       ? size_t{max_name_length} - server_name.size()
                       : 0;
  padding += 31 - ((encoded.size() + padding - 1) % 32);
  encoded.resize(encoded.size() + padding, 0);
  return {std::move(encoded), std::move(message)};
}

// Seals the encoded inner hello into the outer one, whose bytes with a zero payload of the
// final size are the additional data.
void SealInto(ClientHello& outer, const hpke::Suite& suite, uint8_t config_id,
              std::span<const uint8_t> enc, hpke::Context& context, const Bytes& encoded) {
  outer.SetEch(OuterBody(suite, config_id, enc, Bytes(encoded.size() + 16, 0)));
  Bytes aad = outer.Marshal();
  aad.erase(aad.begin(), aad.begin() + 4);
  outer.SetEch(OuterBody(suite, config_id, enc, context.Seal(aad, encoded)));
}

// The confirmation a server that took the inner hello puts in `message` at `at`: derived from
// the inner random over `transcript` followed by the message with those 8 bytes zeroed.
bool Confirmed(const EVP_MD* md, std::span<const uint8_t> inner_random, Bytes transcript,
               const Bytes& message, size_t at, std::string_view label) {
  if (at + kConfirmationSize > message.size()) return false;
  Bytes zeroed = message;
  std::fill_n(zeroed.begin() + static_cast<ptrdiff_t>(at), kConfirmationSize, 0);
  transcript.insert(transcript.end(), zeroed.begin(), zeroed.end());
  const Bytes secret = HkdfExtract(md, {}, inner_random);
  const Bytes expected = ExpandLabel(md, secret, label, Hash(md, transcript), kConfirmationSize);
  return CRYPTO_memcmp(expected.data(), message.data() + at, kConfirmationSize) == 0;
}

}  // namespace

bool ClientHandshake::EchAccepted() const {
  return ech_ && ech_->accepted;
}

const std::string& ClientHandshake::VerifiedName() const {
  return ech_ && !ech_->accepted ? ech_->public_name : config_->ServerName;
}

Error ClientHandshake::PrepareEch() {
  auto configs = echparser::ParseECHConfigList(config_->EncryptedClientHelloConfigList);
  if (!configs) return configs.error();
  auto chosen = PickConfig(*configs);
  if (!chosen) return Error::New("tls: EncryptedClientHelloConfigList contains no valid configs");
  if (!hello_->OffersVersion(version::kTls13)) return Error::New("tls: ECH needs TLS 1.3");

  // Layouts of browsers that send no GREASE ECH get the extension at the end (no ticket is
  // offered with ECH, so no pre_shared_key follows it).
  bool has_ech = false;
  for (const auto& e : layout_.extensions)
    has_ech = has_ech || e.type == extension::kEncryptedClientHello;
  if (!has_ech) {
    layout_.extensions.push_back(ExtensionLayout{.type = extension::kEncryptedClientHello});
    draws_->order.push_back(layout_.extensions.size() - 1);
  }

  // The inner hello: the real name, offering TLS 1.3 only.
  HelloLayout inner_layout = layout_;
  for (auto& e : inner_layout.extensions)
    if (e.type == extension::kSupportedVersions)
      std::erase_if(e.values, [](uint16_t v) { return v != kGrease && v < version::kTls13; });
  auto inner = ClientHello::Make(inner_layout, *draws_, config_->ServerName, config_->NextProtos);
  if (!inner) return inner.error();
  inner->SetEch(Bytes{kInner});

  // The outer hello: its own random and key shares, the public name.
  HelloRandom outer_draws = *draws_;
  outer_draws.random = DrawHelloRandom(layout_).random;
  const std::string public_name(chosen->config.PublicName.begin(), chosen->config.PublicName.end());
  auto outer = ClientHello::Make(layout_, outer_draws, public_name, config_->NextProtos);
  if (!outer) return outer.error();

  Bytes info = {'t', 'l', 's', ' ', 'e', 'c', 'h', 0};
  info.insert(info.end(), chosen->config.Raw().begin(), chosen->config.Raw().end());
  auto sender = hpke::SetupBaseS(chosen->suite, chosen->config.PublicKey, info);
  if (!sender) return sender.error();
  auto context = std::make_shared<hpke::Context>(std::move(sender->second));
  EncodedInner encoded = EncodeInner(*inner, config_->ServerName, chosen->config.MaxNameLength);
  SealInto(*outer, chosen->suite, chosen->config.ConfigID, sender->first, *context,
           encoded.encoded);

  Bytes inner_message = std::move(encoded.message);
  Bytes inner_random = inner->Draws().random;
  ech_ = std::make_shared<EchOffer>(
      EchOffer{std::move(*inner), std::move(inner_message), std::move(inner_random), public_name,
               chosen->config.Raw(), chosen->config.ConfigID, chosen->config.MaxNameLength,
               chosen->suite, std::move(context), false, false});
  hello_ = std::move(*outer);
  return {};
}

Error ClientHandshake::CheckEchAcceptance(const Bytes& server_hello, const EVP_MD* md) {
  if (!ech_ || ech_->refused) return {};
  const bool confirmed =
      Confirmed(md, ech_->inner_random, ech_->inner_transcript, server_hello,
                kServerRandomOffset + 32 - kConfirmationSize, "ech accept confirmation");
  if (ech_->accepted) {
    // Taken at the HelloRetryRequest: the ServerHello must say so again.
    if (!confirmed)
      return Fail(alert::kIllegalParameter,
                  Error::New("tls: server dropped ECH after HelloRetryRequest"));
    return {};
  }
  if (!confirmed) return {};
  // From here on the inner hello is the one the handshake answers.
  ech_->accepted = true;
  hello_ = std::move(ech_->inner);
  transcript_ = ech_->inner_transcript;
  return {};
}

Error ClientHandshake::OnEchRetry(const ServerHello& hrr, const Bytes& message,
                                  std::optional<uint16_t> group) {
  const EVP_MD* md = CipherSuiteById(hrr.cipher_suite)->md();
  // A server that took the inner hello says so in the HelloRetryRequest's ECH extension; the
  // confirmation is the message's last bytes of that extension, found by their value.
  Bytes inner_transcript =
      HandshakeMessage(message::kMessageHash, Hash(md, ech_->inner_transcript));
  bool confirmed = false;
  for (const auto& e : hrr.extensions) {
    if (e.type != extension::kEncryptedClientHello || e.data.size() != kConfirmationSize) continue;
    const auto at = std::search(message.begin(), message.end(), e.data.begin(), e.data.end());
    if (at == message.end()) continue;
    confirmed = Confirmed(md, ech_->inner_random, inner_transcript, message,
                          static_cast<size_t>(at - message.begin()), "hrr ech accept confirmation");
  }
  inner_transcript.insert(inner_transcript.end(), message.begin(), message.end());

  // Both hellos are asked again; the second outer one carries the second inner one, sealed
  // under the same context, with no encapsulated key.
  if (Error err = ech_->inner.Retry(group, hrr.cookie)) return Fail(alert::kInternalError, err);
  if (Error err = hello_->Retry(group, hrr.cookie)) return Fail(alert::kInternalError, err);
  EncodedInner encoded = EncodeInner(ech_->inner, config_->ServerName, ech_->max_name_length);
  SealInto(*hello_, ech_->suite, ech_->config_id, {}, *ech_->context, encoded.encoded);
  const Bytes& inner_second = encoded.message;
  inner_transcript.insert(inner_transcript.end(), inner_second.begin(), inner_second.end());
  const Bytes outer_second = hello_->Marshal();

  if (confirmed) {
    ech_->accepted = true;
    hello_ = std::move(ech_->inner);
    ech_->inner_transcript = inner_transcript;
    transcript_ = std::move(inner_transcript);
  } else {
    ech_->refused = true;
    Bytes restarted = HandshakeMessage(message::kMessageHash, Hash(md, transcript_));
    restarted.insert(restarted.end(), message.begin(), message.end());
    restarted.insert(restarted.end(), outer_second.begin(), outer_second.end());
    transcript_ = std::move(restarted);
  }
  events_.push_back({Event::Kind::kSend, Level::kInitial, outer_second});
  return {};
}

}  // namespace tarsel::component::tls::handshake
